// Every waveform of one or more patches drawn for documents and web pages, as the detail
// screen's view draws one: the shape with the loop marked, the envelope's course, the keys it
// serves on a keyboard strip, and its fields in words. SVG or PNG, by the output's extension.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plot {

enum class Format { Svg, Png };

// The format an output name asks for (".svg" or ".png", any case); false for another.
bool FormatOf(const std::string& path, Format& format);

struct Wave;  // one waveform to draw

// Draws the patches (host paths) into one document. Returns "" or why nothing was drawn, naming
// the patch; `bytes` holds the document.
std::string Draw(const std::vector<std::string>& patches, Format format,
                 std::vector<uint8_t>& bytes);

}  // namespace plot
