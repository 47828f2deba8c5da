// Images: PNG files decoded by WIC, and icons made from RGBA pixels.
#include <limits>

#include "core/platform.hpp"
#include "shell/windows/backend.hpp"
// After backend.hpp: these need the types of windows.h first.
#include <wincodec.h>

namespace quillbox::windows_shell {

// Copies the pixels into a 32-bit bitmap with alpha and builds the icon from it. Null means that
// the image was refused or a system call failed, and callers need a fallback icon for that.
IconPtr icon_from_image(const shell::Image& image) {
  // The copy below trusts the pixel count, so the buffer must hold exactly four bytes a pixel: 16
  // by 16 needs 1024. The multiplication is done in size_t to keep it from overflowing.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);  // top row first
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // RGBA becomes BGRA, the byte order the masks above describe in little-endian memory. Rows of
  // 32-bit pixels have no padding, so one running index serves the whole image.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i + 0];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask =
      CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are released here whether or not the icon was
  // made.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return IconPtr(icon);
}

// COM must already be started on the calling thread. Each step reports its own failure as text,
// and only the first frame of the file is read.
shell::Result<shell::Image> load_image(const std::filesystem::path& file) {
  ComPtr<IWICImagingFactory> factory;
  HRESULT result =
      CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IWICImagingFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(result)) return std::unexpected("cannot start WIC: " + hresult_text(result));
  ComPtr<IWICBitmapDecoder> decoder;
  result = factory->CreateDecoderFromFilename(file.c_str(), nullptr, GENERIC_READ,
                                              WICDecodeMetadataCacheOnDemand, &decoder);
  if (FAILED(result))
    return std::unexpected("cannot read " + path_to_utf8(file) + ": " + hresult_text(result));
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  // The steps depend on each other and stop at the first failure, with its code left in result for
  // the message. The converter turns whatever pixel format the file has into RGBA.
  if (FAILED(result = decoder->GetFrame(0, &frame)) ||
      FAILED(result = factory->CreateFormatConverter(&converter)) ||
      FAILED(result = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppRGBA,
                                            WICBitmapDitherTypeNone, nullptr, 0,
                                            WICBitmapPaletteTypeCustom)))
    return std::unexpected("cannot decode " + path_to_utf8(file) + ": " + hresult_text(result));
  UINT width = 0, height = 0;
  converter->GetSize(&width, &height);
  // Checked before the buffer is allocated. At the limit, 16384 * 16384 * 4 is 1073741824 bytes,
  // which still fits the UINT that CopyPixels takes.
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return std::unexpected(path_to_utf8(file) + ": image size out of range");
  shell::Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // The stride is width * 4 with no padding, so the rows lie end to end, the layout
  // icon_from_image() expects.
  if (FAILED(result = converter->CopyPixels(
                 nullptr, width * 4, static_cast<UINT>(image.rgba.size()), image.rgba.data())))
    return std::unexpected("cannot decode " + path_to_utf8(file) + ": " + hresult_text(result));
  return image;
}

}  // namespace quillbox::windows_shell
