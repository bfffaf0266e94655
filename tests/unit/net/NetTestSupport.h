// NetTestSupport - small fixtures for the network and server tests: a
// temporary log directory with full logging, settings changes, and file reads.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/LogPaths.h"
#include "core/Settings.h"
#include "unit/platform/TempDir.h"

namespace qelta::testing_support {

// The platform tests' scratch directory, shared rather than copied.
using TempDir = qelta::test::TempDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Publishes a copy of the current settings changed by `change`.
inline void ChangeSettings(const std::function<void(ServerSettings&)>& change) {
  auto s = std::make_shared<ServerSettings>(*GetSettings());
  change(*s);
  PublishSettings(s);
}

// Logs everything into a fresh directory; restores the settings afterwards.
class LoggingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetSettings();
    SetLogPaths(dir_.Path());
    ChangeSettings([&](ServerSettings& s) {
      s = DefaultSettings();
      s.BasePath = dir_.Path();
      s.LogLevel = 3;
    });
  }
  void TearDown() override {
    PublishSettings(saved_);
    SetLogPaths("");
  }
  std::string MainLog() const { return ReadFile(GetLogPaths().Main); }

  TempDir dir_;
  std::shared_ptr<const ServerSettings> saved_;
};

}  // namespace qelta::testing_support
