// Small helpers the tests share: a text without its trailing blanks, and the host time of a
// local date and time such as a DOS stamp names.
#pragma once

#include <ctime>
#include <string>

#include "dos/dos.h"

namespace harness {

inline std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Daylight saving as the zone has it on that day, as the DOS layer reads a stamp.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
inline std::time_t LocalTime(const dos::DateTime& t) {
  return LocalTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace harness
