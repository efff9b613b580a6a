#include "platform/ocr.h"

#include "platform/hresult.h"

namespace platform {

common::Result<OcrBitmap> ocr_decode_image(std::span<const std::uint8_t>) { return hresult_error(kHrImageUnknownFormat); }
common::Result<std::optional<OcrEngine>> ocr_engine_for_user_languages() { return std::optional<OcrEngine>(); }
common::Result<std::vector<OcrEngineLine>> ocr_recognize(const OcrEngine&, const OcrBitmap&) { return hresult_error(kHrFail); }

}  // namespace platform
