/*
 * Draws the waveforms of patch files as panels stacked in one SVG or PNG, built in memory. Draw
 * loads all patches first, because the surface's height depends on the number of waveforms, then
 * calls DrawWave once for each. Drawing calls go through the table that Cairo() fills on first
 * use, and its loadError has to be checked before any pointer in it is called. The encoded picture
 * reaches the caller's vector through Collect. Draw reports failure as text and success as an
 * empty string.
 */
#include "plot/plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <span>

#include "host/host.h"
#include "instrument/patch_image.h"
#include "patch/wave_shape.h"

namespace plot {

namespace {

// Cairo is loaded when a plot is first drawn: every other command starts without it and the
// score of libraries it needs (X11, fontconfig, freetype, pixman...).
struct CairoApi {
  // decltype only takes the signature from cairo's headers and does not use the function, so these
  // fields create no link-time need for the library.
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
  decltype(&cairo_fill) fill = nullptr;
  decltype(&cairo_image_surface_create) image_surface_create = nullptr;
  decltype(&cairo_line_to) line_to = nullptr;
  decltype(&cairo_move_to) move_to = nullptr;
  decltype(&cairo_paint) paint = nullptr;
  decltype(&cairo_rectangle) rectangle = nullptr;
  decltype(&cairo_select_font_face) select_font_face = nullptr;
  decltype(&cairo_set_font_size) set_font_size = nullptr;
  decltype(&cairo_set_line_width) set_line_width = nullptr;
  decltype(&cairo_set_source_rgb) set_source_rgb = nullptr;
  decltype(&cairo_show_text) show_text = nullptr;
  decltype(&cairo_status_to_string) status_to_string = nullptr;
  decltype(&cairo_stroke) stroke = nullptr;
  decltype(&cairo_surface_destroy) surface_destroy = nullptr;
  decltype(&cairo_surface_finish) surface_finish = nullptr;
  decltype(&cairo_surface_status) surface_status = nullptr;
  decltype(&cairo_surface_write_to_png_stream) surface_write_to_png_stream = nullptr;
  decltype(&cairo_svg_surface_create_for_stream) svg_surface_create_for_stream = nullptr;
  std::string loadError;  // why the library could not be had; "" when it is
};

// F is deduced from the field, and the cast checks nothing: the name must be that of the function
// the field was declared from, or calls go out with the wrong signature.
template <typename F>
bool Bind(const host::SharedLibrary& lib, const char* name, F& f) {
  f = reinterpret_cast<F>(lib.Symbol(name));
  return f != nullptr;
}

// The table is filled once, and a failure is kept too, so later calls return the same loadError
// without another try. `lib` is static so that it outlives the lambda, as the pointers lead into
// the library it opened.
const CairoApi& Cairo() {
  static const CairoApi api = [] {
    CairoApi a;
    static host::SharedLibrary lib;
    a.loadError = lib.Open("libcairo.so.2");
    // The chain stops at the first missing function and leaves the later pointers null, which is
    // why a set loadError rules out the whole table.
    if (a.loadError.empty() &&
        !(Bind(lib, "cairo_create", a.create) && Bind(lib, "cairo_destroy", a.destroy) &&
          Bind(lib, "cairo_fill", a.fill) &&
          Bind(lib, "cairo_image_surface_create", a.image_surface_create) &&
          Bind(lib, "cairo_line_to", a.line_to) && Bind(lib, "cairo_move_to", a.move_to) &&
          Bind(lib, "cairo_paint", a.paint) && Bind(lib, "cairo_rectangle", a.rectangle) &&
          Bind(lib, "cairo_select_font_face", a.select_font_face) &&
          Bind(lib, "cairo_set_font_size", a.set_font_size) &&
          Bind(lib, "cairo_set_line_width", a.set_line_width) &&
          Bind(lib, "cairo_set_source_rgb", a.set_source_rgb) &&
          Bind(lib, "cairo_show_text", a.show_text) &&
          Bind(lib, "cairo_status_to_string", a.status_to_string) &&
          Bind(lib, "cairo_stroke", a.stroke) &&
          Bind(lib, "cairo_surface_destroy", a.surface_destroy) &&
          Bind(lib, "cairo_surface_finish", a.surface_finish) &&
          Bind(lib, "cairo_surface_status", a.surface_status) &&
          Bind(lib, "cairo_surface_write_to_png_stream", a.surface_write_to_png_stream) &&
          Bind(lib, "cairo_svg_surface_create_for_stream", a.svg_surface_create_for_stream)))
      a.loadError = "libcairo.so.2 lacks a function it should have";
    return a;
  }();
  return api;
}

constexpr double kWidth = 1000;
constexpr double kMargin = 10;
constexpr double kTitle = 22;
constexpr double kShape = 130;
constexpr double kFieldLine = 14;
constexpr double kLower = 70;  // the envelope and the keyboard, side by side
// Comes to 22 + 130 + 84 + 70 + 30 = 336. The 6 is the number of field lines there is room for;
// DrawWave moves the envelope and keyboard down by one kFieldLine per line, so more lines would
// push them towards the next panel.
constexpr double kPanel = kTitle + kShape + 6 * kFieldLine + kLower + 3 * kMargin;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kShapeColour{0.13, 0.55, 0.35}, kLoopBack{0.86, 0.92, 1.0}, kLoopLine{0.0, 0.35, 0.8},
    kEnvelope{0.8, 0.4, 0.0}, kServed{0.13, 0.55, 0.35}, kUnserved{0.85, 0.85, 0.85},
    kRoot{0.8, 0.0, 0.0}, kText{0.1, 0.1, 0.1};

void Colour(cairo_t* cr, Rgb c) {
  Cairo().set_source_rgb(cr, c.r, c.g, c.b);
}

// y is the baseline, not the top of the letters. The source colour is left at kText, so whatever
// is drawn next must set its own.
void Text(cairo_t* cr, double x, double y, double size, const std::string& text) {
  Cairo().select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  Cairo().set_font_size(cr, size);
  Colour(cr, kText);
  Cairo().move_to(cr, x, y);
  Cairo().show_text(cr, text.c_str());
}

// Printable ASCII only: names come from files.
std::string Clean(const std::string& s) {
  std::string out;
  // Bytes from 0x80 up fail this test whether char is signed or not. Each becomes its own '?', so
  // a two-byte UTF-8 character shows as two.
  for (char c : s) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return out;
}

// Draws one panel downwards from `top`. Later shapes cover earlier ones, so the loop's background
// has to be filled before the waveform is stroked.
void DrawWave(cairo_t* cr, double top, const std::string& title, const inst::PatchWave& w) {
  const double inner = kWidth - 2 * kMargin;
  Text(cr, kMargin, top + 15, 13, title);
  // The shape: one column per pixel, from the lowest to the highest value in it.
  const double y0 = top + kTitle;
  const auto columns = static_cast<int>(inner);
  shape::ColumnBuilder b(w.Frames(), columns, w.h.modes);
  // In blocks: a waveform can be as large as the patch.
  std::vector<uint8_t> block(size_t{1} << 17);
  // The last block may be short: 300000 bytes go as 131072, 131072 and 37856. The block size is
  // even, so a 16-bit frame is never split between two Feed calls.
  for (uint64_t at = 0; at < w.Bytes(); at += block.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), w.Bytes() - at));
    w.ReadBytes(at, block.data(), n);
    b.Feed(std::span<const uint8_t>(block.data(), n));
  }
  const uint64_t frames = w.Frames();
  const bool looped = (w.h.modes & patchfile::kWaveLooped) != 0;
  const uint32_t perFrame = w.SixteenBit() ? 2 : 1;
  if (looped && frames > 0) {
    // Loop points are byte offsets, turned into frames before scaling. In a 16-bit wave of 2000
    // frames, loopStart 1000 is frame 500 and lands at 10 + 980 * 500 / 2000 = 255.
    const double x1 = kMargin + inner * (w.h.loopStart / perFrame) / static_cast<double>(frames);
    const double x2 = kMargin + inner * (w.h.loopEnd / perFrame) / static_cast<double>(frames);
    Colour(cr, kLoopBack);
    // The minimum width keeps a loop of no length visible, and also one whose end lies before its
    // start.
    Cairo().rectangle(cr, x1, y0, std::max(1.0, x2 - x1), kShape);
    Cairo().fill(cr);
    Colour(cr, kLoopLine);
    Cairo().set_line_width(cr, 1.5);
    for (double x : {x1, x2}) {
      Cairo().move_to(cr, x, y0);
      Cairo().line_to(cr, x, y0 + kShape);
    }
    Cairo().stroke(cr);
  }
  Colour(cr, kShapeColour);
  Cairo().set_line_width(cr, 1.0);
  // A value of 1 reaches 63 units from the middle, 2 short of the shape's edge.
  const double mid = y0 + kShape / 2, half = kShape / 2 - 2;
  for (int c = 0; c < columns; ++c) {
    const shape::Column& col = b.Columns()[static_cast<size_t>(c)];
    if (!col.any) continue;
    // The half puts the 1-wide line on the pixel's centre, so it fills one column instead of
    // blurring over two.
    const double x = kMargin + c + 0.5;
    Cairo().move_to(cr, x, mid - col.hi * half);
    // y grows downwards, hence the subtraction. The extra 1 gives a column with equal hi and lo a
    // line of visible length.
    Cairo().line_to(cr, x, mid - col.lo * half + 1);
  }
  Cairo().stroke(cr);
  // The fields in words.
  double y = y0 + kShape + kMargin + 10;
  for (const std::string& line : shape::FieldLines(w.h)) {
    Text(cr, kMargin, y, 11, line);
    y += kFieldLine;
  }
  // The envelope's course, the sustain's hold drawn as a fifth of the moving stages.
  const double ey = y + 2, ew = inner / 2 - kMargin;
  // Computed twice: the first course, without a hold, shows how long the moving stages take, and
  // the second adds the hold derived from it. Stages of 500 ms get a hold of 100. Both uses of
  // back() need at least one point.
  std::vector<shape::Point> course = shape::EnvelopeCourse(w.h, 0);
  const bool sustain = (w.h.modes & patchfile::kWaveSustain) != 0;
  course = shape::EnvelopeCourse(w.h, sustain ? std::max(1.0, course.back().ms) / 5 : 0);
  // At least 1, so that a course ending at 0 ms does not divide by zero below.
  const double total = std::max(1.0, course.back().ms);
  Colour(cr, kEnvelope);
  Cairo().set_line_width(cr, 2.0);
  for (size_t i = 0; i < course.size(); ++i) {
    const double x = kMargin + ew * course[i].ms / total;
    const double yy = ey + kLower - 4 - (kLower - 8) * course[i].level;
    if (i == 0) {
      Cairo().move_to(cr, x, yy);
    } else {
      Cairo().line_to(cr, x, yy);
    }
  }
  Cairo().stroke(cr);
  // The keyboard: 128 keys, those the waveform serves coloured, the root marked.
  const shape::Keys k = shape::KeysOf(w.h);
  const double kx = kMargin + inner / 2, kw = inner / 2 / 128.0;
  for (int key = 0; key < 128; ++key) {
    // Both ends of the range are served; with lo above hi no key is coloured.
    Colour(cr, key >= k.lo && key <= k.hi ? kServed : kUnserved);
    Cairo().rectangle(cr, kx + key * kw, ey + 10, std::max(0.5, kw - 0.8), 30);
    Cairo().fill(cr);
  }
  if (k.root >= 0 && k.root < 128) {
    Colour(cr, kRoot);
    Cairo().rectangle(cr, kx + k.root * kw, ey + 4, 2, 42);
    Cairo().fill(cr);
  }
  // Labels every twelfth key, with key 0 as C-1 and so key 60 as C4.
  for (int key = 0; key < 128; key += 12)
    Text(cr, kx + key * kw, ey + 56, 10, "C" + std::to_string(key / 12 - 1));
}

// Cairo may hand over the output in many pieces, so each is appended to the vector passed as
// closure.
cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Only the path's side is lowered, so the extensions passed to `ends` must be in lower case.
// `format` is left alone when the result is false.
bool FormatOf(const std::string& path, Format& format) {
  auto ends = [&](const char* ext) {
    const std::string e = ext;
    if (path.size() < e.size()) return false;
    return std::equal(
        e.begin(), e.end(), path.end() - static_cast<long>(e.size()),
        [](char x, char p) { return std::tolower(static_cast<unsigned char>(p)) == x; });
  };
  if (ends(".svg")) {
    format = Format::Svg;
  } else if (ends(".png")) {
    format = Format::Png;
  } else {
    return false;
  }
  return true;
}

// The first patch that fails to load ends the call. `bytes` is untouched until all checks have
// passed, but after a drawing error it may hold part of a picture.
std::string Draw(const std::vector<std::string>& patches, Format format,
                 std::vector<uint8_t>& bytes) {
  std::vector<std::pair<std::string, inst::PatchImage>> images;
  size_t waves = 0;
  for (const std::string& path : patches) {
    inst::PatchImage img;
    if (const std::string why = inst::LoadPatchImage(path, img); !why.empty())
      return Clean(path) + ": " + why;
    waves += img.waves.size();
    images.emplace_back(path, std::move(img));
  }
  if (waves == 0) return "no waveform to draw";
  const double height = kPanel * static_cast<double>(waves) + kMargin;
  // Past this a PNG would not fit in memory as one image.
  if (format == Format::Png && height > 32000) return "too many waveforms for one PNG; use SVG";
  if (const std::string& why = Cairo().loadError; !why.empty()) return "cannot draw: " + why;
  bytes.clear();
  cairo_surface_t* surface =
      format == Format::Svg
          ? Cairo().svg_surface_create_for_stream(&Collect, &bytes, kWidth, height)
          : Cairo().image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth),
                                         static_cast<int>(height));
  // Cairo answers a failed creation with an inert error object, not null, so drawing can go on and
  // the surface's status is read once at the end.
  cairo_t* cr = Cairo().create(surface);
  Cairo().set_source_rgb(cr, 1, 1, 1);
  Cairo().paint(cr);
  double top = 0;
  for (const auto& [path, img] : images) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    const std::string name = Clean(path.substr(path.rfind('/') + 1));
    for (size_t i = 0; i < img.waves.size(); ++i) {
      const inst::PatchWave& w = img.waves[i];
      const std::string title =
          name + ", waveform " + std::to_string(i + 1) + " of " + std::to_string(img.waves.size()) +
          ": " + patchfile::ModeWords(w.h.modes) + ", " + std::to_string(w.h.sampleRate) + " Hz";
      DrawWave(cr, top + kMargin, title, w);
      top += kPanel;
    }
  }
  Cairo().destroy(cr);
  // The PNG must be written before the surface is finished, since a finished surface can no longer
  // be read.
  if (format == Format::Png) Cairo().surface_write_to_png_stream(surface, &Collect, &bytes);
  // Finishing makes an SVG surface send what it still holds to Collect, so it comes before the
  // status is read, and `bytes` must stay alive until then.
  Cairo().surface_finish(surface);
  const cairo_status_t status = Cairo().surface_status(surface);
  Cairo().surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    return std::string("cannot draw: ") + Cairo().status_to_string(status);
  return {};
}

}  // namespace plot
