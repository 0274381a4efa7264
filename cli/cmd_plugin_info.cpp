// velmorant plugin-info [PATH] [--json] [--sing PHONEME [--voice N]]: loads a VST 2 plug-in
// through the singing host (by default the stand-in singer from the plug-in folder) and
// prints what it declares: magic, unique id, names, parameters, programs, inputs, outputs
// and flags. With --sing it also starts the audio (the sound card, or the WAV file in its
// place) and sings the delay measurement's test syllable.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "voice/plugin_folder.h"
#include "voice/vst_host.h"

namespace vmp::cli {
namespace {

// A name the plug-in wrote into a buffer of ours: printable ASCII up to its terminator.
std::string AskName(CPlugin& plugin, int32_t opcode, int32_t index = 0) {
  char buffer[256] = {};
  plugin.Dispatch(opcode, index, 0, buffer);
  buffer[sizeof buffer - 1] = '\0';
  std::string text;
  for (const char* p = buffer; *p && text.size() < vst::kMaxNameBytes; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    text += c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  return text;
}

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
  const vst::Effect& e = *p.effect;
  const std::string name = AskName(p, vst::kEffGetEffectName);
  const std::string vendor = AskName(p, vst::kEffGetVendorString);
  const std::string product = AskName(p, vst::kEffGetProductString);
  const intptr_t vendorVersion = p.Dispatch(vst::kEffGetVendorVersion);
  const intptr_t vstVersion = p.Dispatch(vst::kEffGetVstVersion);
  std::vector<std::string> params, programs;
  for (int i = 0; i < p.numParams && i < 1000; ++i) params.push_back(AskName(p, vst::kEffGetParamName, i));
  for (int i = 0; i < p.numPrograms && i < 1000; ++i) {
    programs.push_back(AskName(p, vst::kEffGetProgramName, i));
  }
  const std::vector<std::string> flags = FlagNames(e.flags);

  if (json) {
    std::printf("{\n  \"path\": %s,\n  \"magic\": %s,\n  \"uniqueId\": %s,\n  \"version\": %d,\n",
                JsonString(path).c_str(), JsonString(FourChars(e.magic)).c_str(),
                JsonString(FourChars(e.uniqueId)).c_str(), e.version);
    std::printf("  \"name\": %s,\n  \"vendor\": %s,\n  \"product\": %s,\n  \"vendorVersion\": %lld,\n",
                JsonString(name).c_str(), JsonString(vendor).c_str(), JsonString(product).c_str(),
                static_cast<long long>(vendorVersion));
    std::printf("  \"vstVersion\": %lld,\n  \"parameters\": [", static_cast<long long>(vstVersion));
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
                name.c_str(), vendor.c_str(), static_cast<long long>(vendorVersion), product.c_str(),
                static_cast<long long>(vstVersion));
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
  host.Shutdown(0);
  return kExitOk;
}

}  // namespace vmp::cli
