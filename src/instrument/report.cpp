/*
 * Turns the per-waveform field fates and the notes of an instrument into counts, text lines, JSON
 * and a one-line summary. The text and JSON forms walk the same report in its stored order, while
 * the summary takes counts that Totals has already made. The instrument is only read.
 */
#include "instrument/report.h"

namespace inst {

ReportTotals Totals(const Instrument& in) {
  ReportTotals t;
  for (const WaveReport& w : in.report) {
    ++t.waves;
    // The conditional yields a reference to one of the two counters, and the increment lands on
    // that one.
    for (const FieldFate& f : w.fields) (f.carried ? t.carried : t.lost)++;
  }
  return t;
}

std::string ReportText(const std::string& label, const Instrument& in) {
  std::string out;
  for (const WaveReport& w : in.report) {
    for (const FieldFate& f : w.fields)
      out += label + ": waveform " + std::to_string(w.wave) +
             (f.carried ? ": carried " : ": lost ") + std::string(WaveFieldName(f.field)) +
             (f.how.empty() ? "" : " (" + f.how + ")") + "\n";
  }
  for (const std::string& n : in.notes) out += label + ": note: " + n + "\n";
  return out;
}

nlohmann::json ReportJson(const Instrument& in) {
  nlohmann::json waves = nlohmann::json::array();
  for (const WaveReport& w : in.report) {
    nlohmann::json carried = nlohmann::json::object(), lost = nlohmann::json::object();
    // Keyed by field name, so a field repeated with the same outcome in one waveform keeps only
    // its last text here, while ReportText prints each.
    for (const FieldFate& f : w.fields)
      (f.carried ? carried : lost)[std::string(WaveFieldName(f.field))] = f.how;
    waves.push_back({{"waveform", w.wave}, {"carried", carried}, {"lost", lost}});
  }
  return {{"waveforms", waves}, {"notes", in.notes}};
}

std::string ReportSummary(const ReportTotals& t) {
  return std::to_string(t.waves) + (t.waves == 1 ? " waveform, " : " waveforms, ") +
         std::to_string(t.carried) + (t.carried == 1 ? " field carried, " : " fields carried, ") +
         std::to_string(t.lost) + " lost";
}

}  // namespace inst
