// What an instrument export carries of each wave-header field and what it loses.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "instrument/instrument.h"

namespace inst {

struct ReportTotals {
  int waves = 0, carried = 0, lost = 0;
};
ReportTotals Totals(const Instrument& in);

// Text, one line per field: "  waveform 2  carried  sample rate: 44100 Hz exactly".
std::string ReportText(const std::string& label, const Instrument& in);
nlohmann::json ReportJson(const Instrument& in);
// "N waveforms, C fields carried, L lost".
std::string ReportSummary(const ReportTotals& t);

}  // namespace inst
