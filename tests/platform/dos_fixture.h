// A fresh DOS machine over a temporary directory tree: C: is the tree, A: an empty floppy
// drive, the program starts in the tree's root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dos/dos.h"

namespace dostest {

namespace fs = std::filesystem;

inline fs::path MakeTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "torvek-dos-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return fs::canonical(tmpl);
}

class DosTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    cfg_.drives = {{'A', dos::Drive{}}, {'C', dos::Drive{root_.string()}}};
    cfg_.floppies = 1;
    cfg_.startHostDir = root_.string();
    cfg_.args = {(root_ / "TORVEK.EXE").string()};
  }
  void TearDown() override {
    dos::Boot(dos::MachineConfig{});
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  void Boot() { dos::Boot(cfg_); }

  fs::path Host(const std::string& rel) const { return root_ / rel; }
  void MakeDir(const std::string& rel) const { fs::create_directories(root_ / rel); }
  void MakeFile(const std::string& rel, const std::string& content = "x") const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  std::string Slurp(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root_;
  dos::MachineConfig cfg_;
};

// Every entry a search gives, "name attr" in order.
inline std::vector<std::string> ListAll(std::string_view pattern, uint8_t mask = dos::kAnyFile) {
  std::vector<std::string> out;
  dos::SearchRec rec;
  for (int rc = dos::FindFirst(pattern, mask, rec); rc == 0; rc = dos::FindNext(rec))
    out.push_back(rec.name);
  return out;
}

}  // namespace dostest
