// JSON written as it goes, in the very layout of nlohmann::json's dump(2, ' ', true,
// error_handler_t::replace): the same bytes as a document built whole and dumped at once, without
// building it. Such a document keeps an object's keys sorted, so they are given sorted (a debug
// build checks it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class PrettyJson {
 public:
  // Appends to `out`; `depth` is the level the first value sits at in the whole document.
  explicit PrettyJson(std::string& out, int depth = 0) : out_(out), base_(depth) {}

  // Keys are literals: the last of each object is kept to check the order.
  PrettyJson& Key(std::string_view key);
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void String(std::string_view s);
  void Uint(uint64_t v);
  void Int(int64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();

  template <typename Bytes>
  void UintArray(const Bytes& values) {
    BeginArray();
    for (auto v : values) Uint(v);
    EndArray();
  }

 private:
  struct Level {
    bool object;
    bool empty = true;
    std::string_view lastKey{};
  };
  void BeforeValue();
  void Quoted(std::string_view s);
  void NewLine();
  void Close(char c);

  std::string& out_;
  int base_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

}  // namespace cli
