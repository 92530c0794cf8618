/*
 * Copies the window's rectangle from the screen into a memory bitmap, reads it back as 24-bit rows
 * and writes those after two headers. The source is the screen, so anything covering the window is
 * in the picture too.
 */
#pragma once
// Pictures of the test's windows, as the screen shows them, for a person to look at.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <vector>

// Saves what the screen shows of Window as a 24-bit BMP.
inline void SaveScreenshot(HWND Window, const std::filesystem::path& Path)
{
  RECT r{};
  GetWindowRect(Window, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a device context, so the old one goes
  // back first.
  SelectObject(memory, old);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  // BMP rows are padded to a multiple of four bytes: a width of 101 needs 303 and takes 304.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  std::vector<char> pixels(stride * static_cast<DWORD>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
            DIB_RGB_COLORS);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // 24-bit pixels need no colour table, so they start right after the headers, at 14 + 40 = 54.
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(Path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}
