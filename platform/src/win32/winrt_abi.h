// The Windows Runtime interfaces of the on-device text recognizer, its image
// decoder and the in-memory stream it reads from, declared from their
// documented interface ids and method order: the toolchain ships roapi.h and
// the Foundation basics, not these. Methods never called keep their vtable
// slot under a reserved name (slot_<DocumentedName>) and must never be called.
//
// Ids of parameterized interfaces (IAsyncOperation<T>, its completion handler,
// IVectorView<T>) are the ones the runtime derives from the type signature
// given beside each (a name-based SHA-1 UUID in the runtime's namespace
// 11f47ad5-7b73-42c0-abae-878b1e16adee).
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <unknwn.h>

#include <cstdint>

namespace platform::win32::winrt {

// Runtime class names.
inline constexpr wchar_t kClassInMemoryRandomAccessStream[] = L"Windows.Storage.Streams.InMemoryRandomAccessStream";
inline constexpr wchar_t kClassDataWriter[] = L"Windows.Storage.Streams.DataWriter";
inline constexpr wchar_t kClassBitmapDecoder[] = L"Windows.Graphics.Imaging.BitmapDecoder";
inline constexpr wchar_t kClassOcrEngine[] = L"Windows.Media.Ocr.OcrEngine";

// IActivationFactory, the factory every runtime class offers.
inline constexpr GUID kIidActivationFactory = {0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
inline constexpr GUID kIidAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr GUID kIidRandomAccessStream = {0x905a0fe1, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
inline constexpr GUID kIidOutputStream = {0x905a0fe6, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
inline constexpr GUID kIidDataWriterFactory = {0x338c67c2, 0x8b84, 0x4c2b, {0x9c, 0x50, 0x7b, 0x87, 0x67, 0x84, 0x7a, 0x1f}};
inline constexpr GUID kIidBitmapDecoderStatics = {0x438ccb26, 0xbcef, 0x4e95, {0xba, 0xd6, 0x23, 0xa8, 0x22, 0xe5, 0x8d, 0x01}};
inline constexpr GUID kIidBitmapFrameWithSoftwareBitmap = {0xfe287c9a, 0x420c, 0x4963, {0x87, 0xad, 0x69, 0x14, 0x36, 0xe0, 0x83, 0x83}};
inline constexpr GUID kIidOcrEngineStatics = {0x5bffa85a, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xd4, 0x28, 0xa8}};

// pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};u4)
inline constexpr GUID kIidAsyncOperationUInt32 = {0xef60385f, 0xbe78, 0x584b, {0xaa, 0xef, 0x78, 0x29, 0xad, 0xa2, 0xb0, 0xde}};
// pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};u4)
inline constexpr GUID kIidCompletedHandlerUInt32 = {0x9343b6e7, 0xe3d2, 0x5e4a, {0xab, 0x2d, 0x2b, 0xce, 0x49, 0x19, 0xa6, 0xa4}};
// pinterface({9fc2b0bb-...};rc(Windows.Graphics.Imaging.BitmapDecoder;{acef22ba-1d74-4c91-9dfc-9620745233e6}))
inline constexpr GUID kIidAsyncOperationBitmapDecoder = {0xaa94d8e9, 0xcaef, 0x53f6, {0x82, 0x3d, 0x91, 0xb6, 0xe8, 0x34, 0x05, 0x10}};
inline constexpr GUID kIidCompletedHandlerBitmapDecoder = {0xbb6514f2, 0x3cfb, 0x566f, {0x82, 0xbc, 0x60, 0xaa, 0xbd, 0x30, 0x2d, 0x53}};
// pinterface({9fc2b0bb-...};rc(Windows.Graphics.Imaging.SoftwareBitmap;{689e0708-7eef-483f-963f-da938818e073}))
inline constexpr GUID kIidAsyncOperationSoftwareBitmap = {0xc4a10980, 0x714b, 0x5501, {0x8d, 0xa2, 0xdb, 0xda, 0xcc, 0xe7, 0x0f, 0x73}};
inline constexpr GUID kIidCompletedHandlerSoftwareBitmap = {0xb699b653, 0x33ed, 0x5e2d, {0xa7, 0x5f, 0x02, 0xbf, 0x90, 0xe3, 0x26, 0x19}};
// pinterface({9fc2b0bb-...};rc(Windows.Media.Ocr.OcrResult;{9bd235b2-175b-3d6a-92e2-388c206e2f63}))
inline constexpr GUID kIidAsyncOperationOcrResult = {0xc7d7118e, 0xae36, 0x59c0, {0xac, 0x76, 0x7b, 0xad, 0xee, 0x71, 0x1c, 0x8b}};
inline constexpr GUID kIidCompletedHandlerOcrResult = {0x989c1371, 0x444a, 0x5e7e, {0xb1, 0x97, 0x9e, 0xaa, 0xf9, 0xd2, 0x82, 0x9a}};
// pinterface({bbe1fa4c-b0e3-4583-baef-1f1b2e483e56};rc(Windows.Media.Ocr.OcrLine;{0043a16f-e31f-3a24-899c-d444bd088124}))
inline constexpr GUID kIidVectorViewOcrLine = {0x60c76eac, 0x8875, 0x5ddb, {0xa1, 0x9b, 0x65, 0xa3, 0x93, 0x62, 0x79, 0xea}};
// pinterface({bbe1fa4c-...};rc(Windows.Media.Ocr.OcrWord;{3c2a477a-5cd9-3525-ba2a-23d1e0a68a1d}))
inline constexpr GUID kIidVectorViewOcrWord = {0x805a60c7, 0xdf4f, 0x527c, {0x86, 0xb2, 0xe2, 0x9e, 0x43, 0x9a, 0x83, 0xd2}};

#define KX_WINRT_SLOT(name) virtual HRESULT STDMETHODCALLTYPE slot_##name() = 0

enum class AsyncStatus : int { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

struct Rect {
  float x;
  float y;
  float width;
  float height;
};

struct IActivationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) = 0;
};

// Windows.Foundation.IAsyncInfo: the status and error code of any operation.
struct IAsyncInfo : IInspectable {
  KX_WINRT_SLOT(get_Id);
  virtual HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error) = 0;
  KX_WINRT_SLOT(Cancel);
  KX_WINRT_SLOT(Close);
};

// IAsyncOperation<T> and AsyncOperationCompletedHandler<T> share one shape for
// every T whose ABI form is `Result`; the ids differ per T (above).
template <typename Result>
struct IAsyncOperation;

template <typename Result>
struct IAsyncOperationCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<Result>* operation, AsyncStatus status) = 0;
};

template <typename Result>
struct IAsyncOperation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<Result>* handler) = 0;
  KX_WINRT_SLOT(get_Completed);
  virtual HRESULT STDMETHODCALLTYPE GetResults(Result* results) = 0;
};

template <typename Item>
struct IVectorView : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, Item* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
  KX_WINRT_SLOT(IndexOf);
  KX_WINRT_SLOT(GetMany);
};

// Windows.Storage.Streams.
struct IOutputStream : IInspectable {
  KX_WINRT_SLOT(WriteAsync);
  KX_WINRT_SLOT(FlushAsync);
};

struct IRandomAccessStream : IInspectable {
  KX_WINRT_SLOT(get_Size);
  KX_WINRT_SLOT(put_Size);
  KX_WINRT_SLOT(GetInputStreamAt);
  KX_WINRT_SLOT(GetOutputStreamAt);
  KX_WINRT_SLOT(get_Position);
  virtual HRESULT STDMETHODCALLTYPE Seek(UINT64 position) = 0;
  KX_WINRT_SLOT(CloneStream);
  KX_WINRT_SLOT(get_CanRead);
  KX_WINRT_SLOT(get_CanWrite);
};

struct IDataWriter : IInspectable {
  KX_WINRT_SLOT(get_UnstoredBufferLength);
  KX_WINRT_SLOT(get_UnicodeEncoding);
  KX_WINRT_SLOT(put_UnicodeEncoding);
  KX_WINRT_SLOT(get_ByteOrder);
  KX_WINRT_SLOT(put_ByteOrder);
  KX_WINRT_SLOT(WriteByte);
  virtual HRESULT STDMETHODCALLTYPE WriteBytes(UINT32 length, BYTE* value) = 0;
  KX_WINRT_SLOT(WriteBuffer);
  KX_WINRT_SLOT(WriteBufferRange);
  KX_WINRT_SLOT(WriteBoolean);
  KX_WINRT_SLOT(WriteGuid);
  KX_WINRT_SLOT(WriteInt16);
  KX_WINRT_SLOT(WriteInt32);
  KX_WINRT_SLOT(WriteInt64);
  KX_WINRT_SLOT(WriteUInt16);
  KX_WINRT_SLOT(WriteUInt32);
  KX_WINRT_SLOT(WriteUInt64);
  KX_WINRT_SLOT(WriteSingle);
  KX_WINRT_SLOT(WriteDouble);
  KX_WINRT_SLOT(WriteDateTime);
  KX_WINRT_SLOT(WriteTimeSpan);
  KX_WINRT_SLOT(WriteString);
  KX_WINRT_SLOT(MeasureString);
  virtual HRESULT STDMETHODCALLTYPE StoreAsync(IAsyncOperation<UINT32>** operation) = 0;
  KX_WINRT_SLOT(FlushAsync);
  KX_WINRT_SLOT(DetachBuffer);
  virtual HRESULT STDMETHODCALLTYPE DetachStream(IOutputStream** stream) = 0;
};

struct IDataWriterFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateDataWriter(IOutputStream* output, IDataWriter** writer) = 0;
};

// Windows.Graphics.Imaging. The decoder and the bitmap travel as their default
// interfaces, of which nothing but the identity is used here.
struct IBitmapDecoder : IInspectable {};
struct ISoftwareBitmap : IInspectable {};

struct IBitmapDecoderStatics : IInspectable {
  KX_WINRT_SLOT(get_BmpDecoderId);
  KX_WINRT_SLOT(get_JpegDecoderId);
  KX_WINRT_SLOT(get_PngDecoderId);
  KX_WINRT_SLOT(get_TiffDecoderId);
  KX_WINRT_SLOT(get_GifDecoderId);
  KX_WINRT_SLOT(get_JpegXRDecoderId);
  KX_WINRT_SLOT(get_IcoDecoderId);
  KX_WINRT_SLOT(GetDecoderInformationEnumerator);
  virtual HRESULT STDMETHODCALLTYPE CreateAsync(IRandomAccessStream* stream,
                                                IAsyncOperation<IBitmapDecoder*>** operation) = 0;
  KX_WINRT_SLOT(CreateWithIdAsync);
};

struct IBitmapFrameWithSoftwareBitmap : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetSoftwareBitmapAsync(IAsyncOperation<ISoftwareBitmap*>** operation) = 0;
  KX_WINRT_SLOT(GetSoftwareBitmapConvertedAsync);
  KX_WINRT_SLOT(GetSoftwareBitmapTransformedAsync);
};

// Windows.Media.Ocr.
struct IOcrWord : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_BoundingRect(Rect* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Text(HSTRING* value) = 0;
};

struct IOcrLine : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Words(IVectorView<IOcrWord*>** value) = 0;
  KX_WINRT_SLOT(get_Text);
};

struct IOcrResult : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Lines(IVectorView<IOcrLine*>** value) = 0;
  KX_WINRT_SLOT(get_TextAngle);
  KX_WINRT_SLOT(get_Text);
};

struct IOcrEngine : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RecognizeAsync(ISoftwareBitmap* bitmap,
                                                   IAsyncOperation<IOcrResult*>** operation) = 0;
  KX_WINRT_SLOT(get_RecognizerLanguage);
};

struct IOcrEngineStatics : IInspectable {
  KX_WINRT_SLOT(get_MaxImageDimension);
  KX_WINRT_SLOT(get_AvailableRecognizerLanguages);
  KX_WINRT_SLOT(IsLanguageSupported);
  KX_WINRT_SLOT(TryCreateFromLanguage);
  virtual HRESULT STDMETHODCALLTYPE TryCreateFromUserProfileLanguages(IOcrEngine** engine) = 0;
};

#undef KX_WINRT_SLOT

// The completed-handler id of each operation type.
template <typename Result>
struct AsyncIds;
template <>
struct AsyncIds<UINT32> {
  static constexpr const GUID& handler = kIidCompletedHandlerUInt32;
};
template <>
struct AsyncIds<IBitmapDecoder*> {
  static constexpr const GUID& handler = kIidCompletedHandlerBitmapDecoder;
};
template <>
struct AsyncIds<ISoftwareBitmap*> {
  static constexpr const GUID& handler = kIidCompletedHandlerSoftwareBitmap;
};
template <>
struct AsyncIds<IOcrResult*> {
  static constexpr const GUID& handler = kIidCompletedHandlerOcrResult;
};

}  // namespace platform::win32::winrt
