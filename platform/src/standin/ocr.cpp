// Stand-in for the runtime's text recognizer: reads the desktop world's bitmap font back.
// The stand-in recognizer. The decoder reads a BMP as its header says, like
// the system's decoder, so a faulty header, row order or channel order
// reaches the engine as a wrong picture; the engine then finds the glyphs of
// the compositor's font, in its ink colour, in the picture.
#include "platform/ocr.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "platform/hresult.h"
#include "standin/desktop/compositor.h"
#include "standin/desktop/font.h"
#include "standin/desktop/store.h"

namespace platform {

using namespace standin_desktop;
namespace json = common::json;

struct OcrBitmap::State {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;  // top-down
};

struct OcrEngine::State {
  bool scripted = false;
  std::vector<OcrEngineLine> lines;
};

namespace {

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The ink mask of a picture: true where a pixel is exactly the ink colour.
struct Mask {
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::vector<char> ink;
  bool at(std::int32_t x, std::int32_t y) const {
    return x >= 0 && y >= 0 && x < w && y < h && ink[static_cast<std::size_t>(y) * w + x];
  }
};

struct GlyphMatch {
  char ch;
  std::int32_t x;  // cell left
  std::int32_t y;  // cell top
};

int first_column(const std::array<std::uint8_t, 5>& g) {
  for (int c = 0; c < kGlyphColumns; ++c) {
    if (g[c]) return c;
  }
  return 0;
}

// Whether glyph `g` drawn with its cell at (x, y) is exactly what the mask
// holds there, with blank pixels all round the cell.
bool glyph_at(const Mask& m, const std::vector<char>& used, const std::array<std::uint8_t, 5>& g, std::int32_t x,
              std::int32_t y) {
  const int s = kFontScale;
  for (std::int32_t py = y - 1; py <= y + kCellHeight; ++py) {
    for (std::int32_t px = x - 1; px <= x + kGlyphColumns * s; ++px) {
      bool inside = px >= x && px < x + kGlyphColumns * s && py >= y && py < y + kCellHeight;
      bool want = inside && (g[(px - x) / s] >> ((py - y) / s) & 1u);
      bool have = m.at(px, py) && !used[static_cast<std::size_t>(py) * m.w + px];
      if (want != have) return false;
    }
  }
  return true;
}

std::vector<OcrEngineLine> recognise(const Mask& m) {
  std::vector<char> used(m.ink.size(), 0);
  std::vector<GlyphMatch> found;
  const int s = kFontScale;
  for (std::int32_t x = 0; x < m.w; ++x) {
    for (std::int32_t y = 0; y < m.h; ++y) {
      if (!m.at(x, y) || used[static_cast<std::size_t>(y) * m.w + x]) continue;
      // (x, y) is the top pixel of the leftmost unread ink of some glyph:
      // try every glyph whose first inked column could start here.
      bool matched = false;
      for (std::size_t gi = 1; gi < kFont.size() && !matched; ++gi) {
        const auto& g = kFont[gi];
        std::int32_t cell_x = x - first_column(g) * s;
        std::uint8_t col = g[first_column(g)];
        int top_row = 0;
        while (!(col >> top_row & 1u)) ++top_row;
        std::int32_t cell_y = y - top_row * s;
        if (!glyph_at(m, used, g, cell_x, cell_y)) continue;
        matched = true;
        found.push_back({static_cast<char>(0x20 + gi), cell_x, cell_y});
        for (std::int32_t py = cell_y; py < cell_y + kCellHeight; ++py) {
          for (std::int32_t px = cell_x; px < cell_x + kGlyphColumns * s; ++px) {
            if (m.at(px, py)) used[static_cast<std::size_t>(py) * m.w + px] = 1;
          }
        }
      }
    }
  }
  // Glyphs of one text share their cell top; sorted by it, then by x.
  std::sort(found.begin(), found.end(), [](const GlyphMatch& a, const GlyphMatch& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  std::vector<OcrEngineLine> lines;
  const std::int32_t word_gap = 4 * s;           // a space is a whole cell
  const std::int32_t line_gap = 4 * kCellWidth;  // far apart: another line
  const GlyphMatch* prev = nullptr;
  for (const GlyphMatch& g : found) {
    std::int32_t gap = prev ? g.x - (prev->x + kCellWidth) : 0;
    bool same_row = prev && prev->y == g.y;
    if (!same_row || gap >= line_gap) lines.emplace_back();
    auto& words = lines.back().words;
    if (!same_row || gap >= word_gap || words.empty()) {
      words.push_back(OcrEngineWord{std::string(), static_cast<float>(g.x), static_cast<float>(g.y), 0.0f,
                                    static_cast<float>(kCellHeight)});
    }
    OcrEngineWord& w = words.back();
    w.text.push_back(g.ch);
    w.width = static_cast<float>(g.x + kGlyphColumns * s) - w.x;
    prev = &g;
  }
  return lines;
}

}  // namespace

common::Result<OcrBitmap> ocr_decode_image(std::span<const std::uint8_t> file) {
  auto bad_header = [] { return hresult_error(kHrImageBadHeader); };
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return hresult_error(kHrImageUnknownFormat);
  if (file.size() < 54) return bad_header();
  std::uint32_t offset = u32(file, 10);
  std::uint32_t info = u32(file, 14);
  auto width = static_cast<std::int32_t>(u32(file, 18));
  auto height = static_cast<std::int32_t>(u32(file, 22));
  std::uint16_t planes = u16(file, 26);
  std::uint16_t bpp = u16(file, 28);
  std::uint32_t compression = u32(file, 30);
  if (info < 40 || planes != 1 || (bpp != 32 && bpp != 24) || compression != 0 || width <= 0 || height == 0 ||
      height == INT32_MIN || offset < 14 + info) {
    return bad_header();
  }
  bool top_down = height < 0;
  std::int32_t rows = top_down ? -height : height;
  std::size_t stride = ((static_cast<std::size_t>(width) * bpp / 8) + 3) & ~std::size_t{3};
  if (offset > file.size() || stride * static_cast<std::size_t>(rows) > file.size() - offset) return bad_header();
  auto s = std::make_shared<OcrBitmap::State>();
  s->width = width;
  s->height = rows;
  s->bgra.assign(static_cast<std::size_t>(width) * rows * 4, 0);
  for (std::int32_t r = 0; r < rows; ++r) {
    std::int32_t src_row = top_down ? r : rows - 1 - r;
    const std::uint8_t* src = file.data() + offset + stride * static_cast<std::size_t>(src_row);
    std::uint8_t* dst = &s->bgra[static_cast<std::size_t>(r) * width * 4];
    for (std::int32_t c = 0; c < width; ++c) {
      std::memcpy(dst + c * 4, src + c * (bpp / 8), 3);
      dst[c * 4 + 3] = 0xFF;
    }
  }
  return OcrBitmap(std::move(s));
}

common::Result<std::optional<OcrEngine>> ocr_engine_for_user_languages() {
  std::string mode;
  json::Value lines;
  auto st = visit_desktop([&](Visit& v) {
    mode = v.d.ocr_mode;
    lines = v.d.ocr_lines;
  });
  if (!st) return hresult_error(kHrFail);
  if (mode == "no_language") return std::optional<OcrEngine>();
  auto e = std::make_shared<OcrEngine::State>();
  if (mode == "scripted") {
    e->scripted = true;
    if (const json::Array* ls = lines.as_array()) {
      for (const json::Value& l : *ls) {
        OcrEngineLine line;
        if (const json::Array* ws = l.as_array()) {
          for (const json::Value& w : *ws) {
            auto f = [&](const char* k) {
              const json::Value* x = w.find(k);
              if (!x) return 0.0f;
              if (const std::string* t = x->as_string()) {
                if (*t == "nan") return std::numeric_limits<float>::quiet_NaN();
                return *t == "-inf" ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
              }
              return static_cast<float>(x->as_f64().value_or(0));
            };
            const json::Value* t = w.find("text");
            line.words.push_back({t && t->as_string() ? *t->as_string() : "", f("x"), f("y"), f("w"), f("h")});
          }
        }
        e->lines.push_back(std::move(line));
      }
    }
  }
  return std::optional<OcrEngine>(OcrEngine(std::move(e)));
}

common::Result<std::vector<OcrEngineLine>> ocr_recognize(const OcrEngine& engine, const OcrBitmap& bitmap) {
  if (!engine.state() || !bitmap.state()) return hresult_error(kHrInvalidArg);
  if (engine.state()->scripted) return engine.state()->lines;
  const OcrBitmap::State& b = *bitmap.state();
  Mask m;
  m.w = b.width;
  m.h = b.height;
  m.ink.resize(static_cast<std::size_t>(m.w) * m.h);
  for (std::size_t i = 0; i < m.ink.size(); ++i) {
    const std::uint8_t* p = &b.bgra[i * 4];
    m.ink[i] = p[0] == kInkBlue && p[1] == kInkGreen && p[2] == kInkRed;
  }
  return recognise(m);
}

}  // namespace platform
