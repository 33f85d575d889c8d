/*
 * Appends JSON text straight to the caller's string, keeping a stack of open levels in place of a
 * document tree. Each value passes through BeforeValue, which uses up a pending key or starts a
 * new array line; the Begin calls push a level and Close pops it. Only asserts check the nesting
 * and the key order, so a build without them writes whatever sequence it is given.
 */
#include "cli/pretty_json.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

// Printable ASCII without quote or backslash: the text is its own escaped form.
bool Plain(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void PrettyJson::NewLine() {
  Level& l = levels_.back();
  out_ += l.empty ? "\n" : ",\n";
  l.empty = false;
  // The level just opened already counts: at base 0, a member of the outermost object gets two
  // spaces.
  out_.append(2 * (static_cast<size_t>(base_) + levels_.size()), ' ');
}

// A value after a key stays on the key's line, an array element takes a new line, and a top-level
// value gets nothing before it.
void PrettyJson::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  assert(levels_.empty() || !levels_.back().object);
  if (!levels_.empty()) NewLine();
}

PrettyJson& PrettyJson::Key(std::string_view key) {
  assert(!levels_.empty() && levels_.back().object && !afterKey_);
  // Strictly less, so a duplicate key fails too. The level keeps only a view, so the key's
  // characters must outlive the next Key call.
  assert(levels_.back().empty || levels_.back().lastKey < key);
  NewLine();
  levels_.back().lastKey = key;
  assert(Plain(key));
  out_ += '"';
  out_ += key;
  out_ += "\": ";
  afterKey_ = true;
  return *this;
}

void PrettyJson::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({true});
}

void PrettyJson::BeginArray() {
  BeforeValue();
  out_ += '[';
  levels_.push_back({false});
}

void PrettyJson::Close(char c) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  // An empty container closes on its opening line, as {} or []. Otherwise the level is popped
  // first, so the bracket lines up with the line that opened it.
  if (!empty) {
    out_ += '\n';
    out_.append(2 * (static_cast<size_t>(base_) + levels_.size()), ' ');
  }
  out_ += c;
}

void PrettyJson::EndObject() {
  assert(!levels_.empty() && levels_.back().object && !afterKey_);
  Close('}');
}

void PrettyJson::EndArray() {
  assert(!levels_.empty() && !levels_.back().object);
  Close(']');
}

void PrettyJson::Quoted(std::string_view s) {
  if (Plain(s)) {
    out_ += '"';
    out_ += s;
    out_ += '"';
    return;
  }
  // Escapes, \u forms of everything past ASCII and U+FFFD for bytes that are no UTF-8: the
  // library's own rules.
  out_ +=
      nlohmann::json(std::string(s)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void PrettyJson::String(std::string_view s) {
  BeforeValue();
  Quoted(s);
}

void PrettyJson::Uint(uint64_t v) {
  BeforeValue();
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void PrettyJson::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void PrettyJson::Double(double v) {
  BeforeValue();
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  // The library's own conversion (Grisu2, with ".0" after a whole number), as its dump writes
  // a number.
  char buf[64];
  out_.append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, v));
}

void PrettyJson::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void PrettyJson::Null() {
  BeforeValue();
  out_ += "null";
}

}  // namespace cli
