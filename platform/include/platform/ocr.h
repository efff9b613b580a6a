// The on-device text recognizer: decoding an image file, the engine for the
// user profile's languages, and recognition into lines of words with
// floating-point boxes.
//
// Win32: the Windows Runtime through its ABI (RoGetActivationFactory, joining
// the multithreaded apartment with CoIncrementMTAUsage and asking once more
// when the thread has not entered COM): InMemoryRandomAccessStream, DataWriter
// (WriteBytes, StoreAsync, DetachStream), Seek(0), BitmapDecoder.CreateAsync,
// GetSoftwareBitmapAsync, OcrEngine.TryCreateFromUserProfileLanguages,
// RecognizeAsync, Lines, Words, Text, BoundingRect. Asynchronous operations
// are awaited by blocking the calling thread without a time limit.
//
// POSIX stand-in: the decoder reads BMP files exactly as their header says
// (row order by the sign of the height, 32 or 24 bits, uncompressed only),
// so a wrong header, row order or channel order shows as a failed decode or
// as wrong or missing words. The engine recognises the text that the
// desktop's compositor draws, in its ink colour and font, in the decoded
// pixels. A test may set the desktop to have no OCR language, or to a
// scripted engine that returns chosen lines of words and boxes
// (desktop_testing.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace platform {

// One recognised word as the engine reports it: the text (UTF-8, unpaired
// surrogates as U+FFFD, not trimmed) and its box in image pixels.
struct OcrEngineWord {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct OcrEngineLine {
  std::vector<OcrEngineWord> words;
};

// A decoded image (a software bitmap) and an engine; opaque, shareable.
class OcrBitmap {
 public:
  struct State;
  OcrBitmap() = default;
  explicit OcrBitmap(std::shared_ptr<State> state) : state_(std::move(state)) {}
  State* state() const { return state_.get(); }

 private:
  std::shared_ptr<State> state_;
};

class OcrEngine {
 public:
  struct State;
  OcrEngine() = default;
  explicit OcrEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
  State* state() const { return state_.get(); }

 private:
  std::shared_ptr<State> state_;
};

// Writes the file's bytes into an in-memory stream and decodes its first
// frame, without pixel-format conversion; the platform's error on failure.
common::Result<OcrBitmap> ocr_decode_image(std::span<const std::uint8_t> file);

// TryCreateFromUserProfileLanguages: nullopt when the profile has no language
// the engine can read; an error when the call itself failed.
common::Result<std::optional<OcrEngine>> ocr_engine_for_user_languages();

// RecognizeAsync: the lines in reading order, each with its words in order.
common::Result<std::vector<OcrEngineLine>> ocr_recognize(const OcrEngine& engine, const OcrBitmap& bitmap);

}  // namespace platform
