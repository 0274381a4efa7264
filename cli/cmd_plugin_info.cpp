// velmorant plugin-info [PATH] [--json] [--sing PHONEME [--voice N]]: loads a VST 2 plug-in
// through the singing host (by default the stand-in singer from the plug-in folder), in a
// process of its own, and prints what it declares: magic, unique id, names, category,
// parameters, programs, inputs, outputs, flags and its answers to the host's questions. With
// --sing it also starts the audio (the sound card, or the WAV file in its place) and sings
// the delay measurement's test syllable. A file that is no plug-in, or a plug-in that
// crashes or hangs, is reported and the command fails (exit 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "voice/plugin_folder.h"
#include "voice/vst_host.h"

namespace vmp::cli {
namespace {

std::string FourChars(int32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char((v >> shift) & 0xFF);
    s += c >= 0x20 && c < 0x7F ? c : '.';
  }
  return s;
}

std::vector<std::string> FlagNames(int32_t flags) {
  const std::pair<int32_t, const char*> names[] = {
      {vst::kFlagHasEditor, "hasEditor"},         {vst::kFlagCanReplacing, "canReplacing"},
      {vst::kFlagProgramChunks, "programChunks"}, {vst::kFlagIsSynth, "isSynth"},
      {vst::kFlagNoSoundInStop, "noSoundInStop"}, {vst::kFlagCanDoubleReplacing, "canDoubleReplacing"}};
  std::vector<std::string> out;
  for (const auto& [bit, name] : names) {
    if (flags & bit) out.push_back(name);
  }
  return out;
}

const char* CategoryName(int32_t category) {
  static const char* const names[] = {"unknown",     "effect",       "synth",         "analysis",
                                      "mastering",   "spatializer",  "room effect",   "surround effect",
                                      "restoration", "offline",      "shell",         "generator"};
  return category >= 0 && category < static_cast<int32_t>(std::size(names)) ? names[category] : "unknown";
}

const char* Answer(int32_t answer) { return answer > 0 ? "yes" : answer < 0 ? "no" : "-"; }

}  // namespace

int RunPluginInfo(const Args& input) {
  Args args = input;
  const bool json = TakeFlag(args, "--json");
  std::string sing, voiceText = "0";
  const bool singing = TakeOption(args, "--sing", sing);
  TakeOption(args, "--voice", voiceText);
  if (args.size() > 1) return UsageError("plugin-info: one plug-in path at most");
  const std::string path = args.empty() ? SingingPluginPath() : args[0];

  CVstHostMain host(nullptr, -1, 2048, 4, 46, 10, nullptr, 0);
  if (!host.LoadPlugin(0, path)) return kExitFailure;  // the host has shown why
  CPlugin& p = *host.Plugin(0);
  const plughost::LoadInfo& e = p.Info();
  const std::string name = e.name, vendor = e.vendor, product = e.product;
  std::vector<std::string> params, programs;
  for (int i = 0; i < p.numParams && i < 1000 && !p.Stopped(); ++i) params.push_back(p.Text(vst::kEffGetParamName, i));
  for (int i = 0; i < p.numPrograms && i < 1000 && !p.Stopped(); ++i) {
    programs.push_back(p.Text(vst::kEffGetProgramNameIndexed, i));
  }
  if (p.Stopped()) return kExitFailure;  // stopped while answering: reported
  const std::vector<std::string> flags = FlagNames(e.flags);

  if (json) {
    std::printf("{\n  \"path\": %s,\n  \"magic\": %s,\n  \"uniqueId\": %s,\n  \"version\": %d,\n",
                JsonString(path).c_str(), JsonString(FourChars(e.magic)).c_str(),
                JsonString(FourChars(e.uniqueId)).c_str(), e.version);
    std::printf("  \"name\": %s,\n  \"vendor\": %s,\n  \"product\": %s,\n  \"vendorVersion\": %lld,\n",
                JsonString(name).c_str(), JsonString(vendor).c_str(), JsonString(product).c_str(),
                static_cast<long long>(e.vendorVersion));
    std::printf("  \"vstVersion\": %lld,\n  \"category\": %s,\n  \"canDo\": {",
                static_cast<long long>(e.vstVersion), JsonString(CategoryName(e.category)).c_str());
    for (int i = 0; i < plughost::kCanDoCount; ++i) {
      std::printf("%s%s: %d", i ? ", " : "", JsonString(plughost::kCanDoQuestions[i]).c_str(), e.canDo[i]);
    }
    std::printf("},\n  \"initialDelay\": %d,\n  \"parameters\": [", e.initialDelay);
    for (size_t i = 0; i < params.size(); ++i) std::printf("%s%s", i ? ", " : "", JsonString(params[i]).c_str());
    std::printf("],\n  \"programs\": [");
    for (size_t i = 0; i < programs.size(); ++i) std::printf("%s%s", i ? ", " : "", JsonString(programs[i]).c_str());
    std::printf("],\n  \"inputs\": %d,\n  \"outputs\": %d,\n  \"flags\": %d,\n  \"flagNames\": [", p.inputs,
                p.outputs, e.flags);
    for (size_t i = 0; i < flags.size(); ++i) std::printf("%s%s", i ? ", " : "", JsonString(flags[i]).c_str());
    std::printf("]\n}\n");
  } else {
    std::printf("plug-in:    %s\n", path.c_str());
    std::printf("magic:      '%s' (0x%08X)\n", FourChars(e.magic).c_str(), static_cast<unsigned>(e.magic));
    std::printf("unique id:  '%s' (0x%08X), version %d\n", FourChars(e.uniqueId).c_str(),
                static_cast<unsigned>(e.uniqueId), e.version);
    std::printf("name:       %s\nvendor:     %s (version %lld)\nproduct:    %s\nVST:        %lld\n",
                name.c_str(), vendor.c_str(), static_cast<long long>(e.vendorVersion), product.c_str(),
                static_cast<long long>(e.vstVersion));
    std::printf("category:   %s\nlatency:    %d frames\ncan do:    ", CategoryName(e.category), e.initialDelay);
    for (int i = 0; i < plughost::kCanDoCount; ++i) {
      std::printf(" %s %s", plughost::kCanDoQuestions[i], Answer(e.canDo[i]));
    }
    std::printf("\n");
    std::printf("parameters: %d\n", p.numParams);
    for (size_t i = 0; i < params.size(); ++i) std::printf("  %zu: %s\n", i, params[i].c_str());
    std::printf("programs:   %d\n", p.numPrograms);
    for (size_t i = 0; i < programs.size(); ++i) std::printf("  %zu: %s\n", i, programs[i].c_str());
    std::printf("inputs:     %d\noutputs:    %d\nflags:      0x%08X", p.inputs, p.outputs,
                static_cast<unsigned>(e.flags));
    for (const std::string& f : flags) std::printf(" %s", f.c_str());
    std::printf("\n");
  }
  if (!singing) return kExitOk;

  // The singing set-up of the window, then the test syllable, as the delay measurement does.
  if (!host.LoadSingingPlugin(0, path) || !host.Running()) return kExitFailure;
  if (CWaveDevice* device = host.WaveOut().Device()) std::fprintf(stderr, "audio: %s\n", device->Describe().c_str());
  host.SendTestSyllable(std::atoi(voiceText.c_str()), sing);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const bool stopped = host.Plugin(0) && host.Plugin(0)->Stopped();  // reported as it stopped
  host.Shutdown(0);
  return stopped ? kExitFailure : kExitOk;
}

}  // namespace vmp::cli
