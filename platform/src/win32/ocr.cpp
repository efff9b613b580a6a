#include "platform/ocr.h"

#include <windows.h>

#include "com_ptr.h"
#include "common/text.h"
#include "desktop_util.h"
#include "win32_util.h"
#include "winrt_abi.h"
#include "winrt_await.h"

namespace platform {

using win32::ComPtr;
using namespace win32::winrt;

struct OcrBitmap::State {
  ComPtr<ISoftwareBitmap> bitmap;
};

struct OcrEngine::State {
  ComPtr<IOcrEngine> engine;
};

namespace {

// The file's bytes in a seekable runtime stream positioned at 0.
HRESULT stream_of(std::span<const std::uint8_t> file, ComPtr<IRandomAccessStream>& stream) {
  ComPtr<IActivationFactory> stream_factory;
  HRESULT hr = activation_factory(kClassInMemoryRandomAccessStream, kIidActivationFactory, stream_factory);
  if (FAILED(hr)) return hr;
  ComPtr<IInspectable> instance;
  if (FAILED(hr = stream_factory->ActivateInstance(instance.put()))) return hr;
  if (FAILED(hr = instance->QueryInterface(kIidRandomAccessStream, stream.put_void()))) return hr;
  ComPtr<IOutputStream> output;
  if (FAILED(hr = instance->QueryInterface(kIidOutputStream, output.put_void()))) return hr;

  ComPtr<IDataWriterFactory> writer_factory;
  if (FAILED(hr = activation_factory(kClassDataWriter, kIidDataWriterFactory, writer_factory))) return hr;
  ComPtr<IDataWriter> writer;
  if (FAILED(hr = writer_factory->CreateDataWriter(output.get(), writer.put()))) return hr;
  // WriteBytes takes a non-const pointer but only reads through it.
  hr = writer->WriteBytes(static_cast<UINT32>(file.size()), const_cast<BYTE*>(file.data()));
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncOperation<UINT32>> store;
  if (FAILED(hr = writer->StoreAsync(store.put()))) return hr;
  UINT32 stored = 0;
  if (FAILED(hr = await_operation(store.get(), &stored))) return hr;
  // Detached, the stream is not closed when the writer is released.
  ComPtr<IOutputStream> detached;
  if (FAILED(hr = writer->DetachStream(detached.put()))) return hr;
  detached.reset();
  return stream->Seek(0);
}

HRESULT decode(IRandomAccessStream* stream, ComPtr<ISoftwareBitmap>& bitmap) {
  ComPtr<IBitmapDecoderStatics> decoders;
  HRESULT hr = activation_factory(kClassBitmapDecoder, kIidBitmapDecoderStatics, decoders);
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncOperation<IBitmapDecoder*>> create;
  if (FAILED(hr = decoders->CreateAsync(stream, create.put()))) return hr;
  ComPtr<IBitmapDecoder> decoder;
  if (FAILED(hr = await_operation(create.get(), decoder.put()))) return hr;
  if (!decoder) return E_POINTER;
  ComPtr<IBitmapFrameWithSoftwareBitmap> frame;
  if (FAILED(hr = decoder->QueryInterface(kIidBitmapFrameWithSoftwareBitmap, frame.put_void()))) return hr;
  ComPtr<IAsyncOperation<ISoftwareBitmap*>> get;
  if (FAILED(hr = frame->GetSoftwareBitmapAsync(get.put()))) return hr;
  if (FAILED(hr = await_operation(get.get(), bitmap.put()))) return hr;
  return bitmap ? S_OK : E_POINTER;
}

HRESULT read_lines(IOcrResult* result, std::vector<OcrEngineLine>& out) {
  ComPtr<IVectorView<IOcrLine*>> lines;
  HRESULT hr = result->get_Lines(lines.put());
  if (FAILED(hr)) return hr;
  UINT32 line_count = 0;
  if (FAILED(hr = lines->get_Size(&line_count))) return hr;
  for (UINT32 i = 0; i < line_count; ++i) {
    ComPtr<IOcrLine> line;
    if (FAILED(hr = lines->GetAt(i, line.put()))) return hr;
    ComPtr<IVectorView<IOcrWord*>> words;
    if (FAILED(hr = line->get_Words(words.put()))) return hr;
    UINT32 word_count = 0;
    if (FAILED(hr = words->get_Size(&word_count))) return hr;
    OcrEngineLine out_line;
    for (UINT32 j = 0; j < word_count; ++j) {
      ComPtr<IOcrWord> word;
      if (FAILED(hr = words->GetAt(j, word.put()))) return hr;
      win32::HString text;
      if (FAILED(hr = word->get_Text(text.put()))) return hr;
      std::string utf8 = win32::narrow(text.view());
      // The box of a word without visible text is never used, so not read.
      Rect box{};
      if (!common::trim(utf8).empty() && FAILED(hr = word->get_BoundingRect(&box))) return hr;
      out_line.words.push_back(OcrEngineWord{std::move(utf8), box.x, box.y, box.width, box.height});
    }
    out.push_back(std::move(out_line));
  }
  return S_OK;
}

}  // namespace

common::Result<OcrBitmap> ocr_decode_image(std::span<const std::uint8_t> file) {
  if (file.size() > 0xFFFFFFFFu) return win32_error(ERROR_INVALID_PARAMETER);
  ComPtr<IRandomAccessStream> stream;
  HRESULT hr = stream_of(file, stream);
  if (FAILED(hr)) return win32::hresult_failure(hr);
  auto state = std::make_shared<OcrBitmap::State>();
  if (FAILED(hr = decode(stream.get(), state->bitmap))) return win32::hresult_failure(hr);
  return OcrBitmap(std::move(state));
}

common::Result<std::optional<OcrEngine>> ocr_engine_for_user_languages() {
  ComPtr<IOcrEngineStatics> engines;
  HRESULT hr = activation_factory(kClassOcrEngine, kIidOcrEngineStatics, engines);
  if (FAILED(hr)) return win32::hresult_failure(hr);
  auto state = std::make_shared<OcrEngine::State>();
  if (FAILED(hr = engines->TryCreateFromUserProfileLanguages(state->engine.put()))) {
    return win32::hresult_failure(hr);
  }
  if (!state->engine) return std::optional<OcrEngine>();
  return std::optional<OcrEngine>(OcrEngine(std::move(state)));
}

common::Result<std::vector<OcrEngineLine>> ocr_recognize(const OcrEngine& engine, const OcrBitmap& bitmap) {
  if (engine.state() == nullptr || bitmap.state() == nullptr) return hresult_error(kHrInvalidArg);
  ComPtr<IAsyncOperation<IOcrResult*>> recognize;
  HRESULT hr = engine.state()->engine->RecognizeAsync(bitmap.state()->bitmap.get(), recognize.put());
  if (FAILED(hr)) return win32::hresult_failure(hr);
  ComPtr<IOcrResult> result;
  if (FAILED(hr = await_operation(recognize.get(), result.put()))) return win32::hresult_failure(hr);
  if (!result) return hresult_error(kHrFail);
  std::vector<OcrEngineLine> lines;
  if (FAILED(hr = read_lines(result.get(), lines))) return win32::hresult_failure(hr);
  return lines;
}

}  // namespace platform
