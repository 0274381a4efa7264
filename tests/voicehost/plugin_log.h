// What the test plug-in (test_plugin.cpp) received, read from the log it writes in the
// plug-in's own process.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/test_support.h"

namespace vmp::test {

class PluginLog {
 public:
  PluginLog() : env_("VMP_TEST_PLUGIN_LOG", folder_.File("plugin.log")) {}

  std::vector<std::string> Lines() const {
    std::ifstream in(folder_.File("plugin.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The lines that start with `word` and a blank, or are that word.
  std::vector<std::string> Lines(const std::string& word) const {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      if (line == word || line.rfind(word + " ", 0) == 0) out.push_back(line);
    }
    return out;
  }
  // The words of the control lines only (no "event", "process", "host"), in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const std::string& line : Lines()) {
      if (line.rfind("event ", 0) != 0 && line.rfind("process ", 0) != 0 && line.rfind("host ", 0) != 0) {
        out.push_back(line);
      }
    }
    return out;
  }

  struct Event {
    int block, delta, status, data1, data2;
  };
  std::vector<Event> Events() const {
    std::vector<Event> out;
    for (const std::string& line : Lines("event")) {
      Event e{};
      std::sscanf(line.c_str(), "event %d %d %d %d %d", &e.block, &e.delta, &e.status, &e.data1, &e.data2);
      out.push_back(e);
    }
    return out;
  }
  struct Process {
    int block, frames;
    double samplePos;
    int timeFlags;
    double tempo;
  };
  std::vector<Process> Processes() const {
    std::vector<Process> out;
    for (const std::string& line : Lines("process")) {
      Process p{};
      std::sscanf(line.c_str(), "process %d %d %lf %d %lf", &p.block, &p.frames, &p.samplePos, &p.timeFlags, &p.tempo);
      out.push_back(p);
    }
    return out;
  }

 private:
  TempFolder folder_;
  ScopedEnv env_;
};

}  // namespace vmp::test
