// velmorant arrange SONG.mwd -o OUT.mid [options]: arranges a song in a style and writes
// the MIDI file, with the steps of the window's arrangement run. Without options the
// choices come from the song (genre, style, tempo, instruments) as when the window loads
// it; naming a style applies that style's tempo and instruments as a style change does.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/run/arrange_run.h"
#include "cli/commands.h"
#include "platform/sjis.h"
#include "styles/catalogue.h"

#include "song/song_data.h"

namespace vmp::cli {
namespace {

// Parses base-10 text into out only when all of it is a number within low..high inclusive; "12x",
// "" and 128 against 0..127 all return false and leave out as it was.
bool ParseInt(const std::string& text, int low, int high, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// A program number 0..127, or "none" (gives noneValue).
bool ParseProgram(const std::string& text, int noneValue, int& out) {
  // The word must match exactly: "None" goes on to ParseInt and fails there.
  if (text == "none") {
    out = noneValue;
    return true;
  }
  return ParseInt(text, 0, 127, out);
}

// A name is tried first as the Japanese style name, converted to Shift JIS for the catalogue
// lookup, then against the English name of each listed slot of the genre in listing order; the
// first match wins, and -1 means no style of that genre bears the name.
int FindStyleByName(int genre, const std::string& name) {
  const StyleCatalogue& catalogue = Catalogue();
  const int byJapanese = catalogue.FindSlotByName(genre, Utf8ToSjis(name));
  if (byJapanese >= 0) return byJapanese;
  for (int slot : catalogue.ListedSlots(genre)) {
    if (StyleNameEn(catalogue.At(genre, slot)) == name) return slot;
  }
  return -1;
}

}  // namespace

// Works on a copy of the arguments so that options can be taken out of it, then reads the song and
// settles genre, style, tempo, instruments and bar range in that order.
int RunArrange(const Args& arguments) {
  Args args = arguments;
  std::string output, genreText, styleText, styleName, tempoText, fromText, toText;
  std::string guideText, interludeText, mainText, subText, seedText;
  const bool engineOnly = TakeFlag(args, "--engine-only");
  const struct {
    const char* name;
    std::string* value;
  } options[] = {{"-o", &output},          {"--genre", &genreText},   {"--style", &styleText},
                 {"--style-name", &styleName}, {"--tempo", &tempoText}, {"--from", &fromText},
                 {"--to", &toText},        {"--guide", &guideText},   {"--interlude", &interludeText},
                 {"--main", &mainText},    {"--sub", &subText},       {"--seed", &seedText}};
  for (const auto& option : options) {
    // An option name still among the arguments after the take had no value after it, as with a
    // trailing "-o", and is refused.
    if (!TakeOption(args, option.name, *option.value) && !option.value->empty()) {
      return UsageError(std::string(option.name) + " needs a value");
    }
    for (const std::string& arg : args) {
      if (arg == option.name) return UsageError(std::string(option.name) + " needs a value");
    }
  }
  // Once every option is taken, exactly one argument, the song path, must remain.
  if (args.size() != 1 || output.empty()) {
    return UsageError("arrange: give one song and -o OUT.mid");
  }
  if (!styleText.empty() && !styleName.empty()) {
    return UsageError("--style and --style-name exclude each other");
  }

  std::optional<uint32_t> seed;
  if (!seedText.empty()) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(seedText.c_str(), &end, 10);
    // The whole text must be digits and the value must fit in the 32 bits of the seed.
    if (*end != 0 || value > 0xFFFFFFFFul) return UsageError("--seed needs a number");
    seed = static_cast<uint32_t>(value);
  }
  // The catalogue's random riffs come from the same generator, so one seed repeats a run.
  if (seed) {
    ProcessRandom().Seed(*seed);
  } else {
    ProcessRandom().SeedFromClock();
  }
  BuildStyleCatalogue(ProcessRandom());

  int bars = 0, beatsPerBar = 0, keyIndex = 0;
  CSongData source(args[0], bars, beatsPerBar, keyIndex);
  if (source.ReadResult() != SongReadResult::Read) {
    std::fprintf(stderr, "velmorant: cannot read %s\n", args[0].c_str());
    return kExitFailure;
  }
  const SongHeader& header = source.header;

  ArrangeChoices choices;
  choices.seed = seed;
  choices.genre = header.genre;
  choices.styleSlot = header.styleSlot;
  if (!genreText.empty() && !ParseInt(genreText, 0, kGenreCount - 1, choices.genre)) {
    return UsageError("--genre needs 0.." + std::to_string(kGenreCount - 1));
  }
  // Any of --genre, --style or --style-name counts as picking a style, which switches the defaults
  // below from the song's header to the style's.
  const bool styleChosen = !genreText.empty() || !styleText.empty() || !styleName.empty();
  // --style takes precedence, then --style-name looked up within the chosen genre; --genre alone
  // takes the genre's first listed slot, or kFirstStyleSlot when the genre lists none.
  if (!styleText.empty()) {
    if (!ParseInt(styleText, kFirstStyleSlot, kSlotCount - 1, choices.styleSlot)) {
      return UsageError("--style needs a slot 1.." + std::to_string(kSlotCount - 1));
    }
  } else if (!styleName.empty()) {
    choices.styleSlot = FindStyleByName(choices.genre, styleName);
    if (choices.styleSlot < 0) return UsageError("no style named " + styleName);
  } else if (!genreText.empty()) {
    const auto listed = Catalogue().ListedSlots(choices.genre);
    choices.styleSlot = listed.empty() ? kFirstStyleSlot : listed.front();
  }
  // A pair the catalogue lacks, whether from the header or from a --style slot inside the numeric
  // range, falls back to genre 0 and the first slot.
  if (!StyleCatalogue::Contains(choices.genre, choices.styleSlot)) {
    choices.genre = 0;
    choices.styleSlot = kFirstStyleSlot;
  }
  const CStyleParams& style = Catalogue().At(choices.genre, choices.styleSlot);

  // Defaults as the window sets them: from the song, or from a style the user picked.
  int interlude = kNoInterludeProgram;
  if (styleChosen) {
    choices.tempoBpm = StyleBpm(style);
    // Part programs of 128 and above count as no program: the guide then falls back to program 0
    // and the interlude to none.
    choices.guideIndex = style.partProgram[1] < 128 ? style.partProgram[1] : 0;
    interlude = style.partProgram[15] < 128 ? style.partProgram[15] : kNoInterludeProgram;
    choices.mainProgram = style.partProgram[3];
    choices.subProgram = style.partProgram[7];
  } else {
    choices.tempoBpm = header.tempo;
    choices.guideIndex = header.guideProgram >= 0 && header.guideProgram < 128 ? header.guideProgram : 0;
    // An interlude of 0 in the header follows the guide, so header guide 40 and interlude 0 give
    // interlude 40; anything outside 0..127 afterwards means none.
    interlude = header.interludeProgram == 0 ? choices.guideIndex : header.interludeProgram;
    if (interlude < 0 || interlude > 127) interlude = kNoInterludeProgram;
    choices.mainProgram = header.mainProgram;
    choices.subProgram = header.subProgram;
    // A header with both main and sub at 0 takes both from the style.
    if (header.mainProgram == 0 && header.subProgram == 0) {
      choices.mainProgram = style.partProgram[3];
      choices.subProgram = style.partProgram[7];
    }
  }
  // The main and sub instruments keep the style's part off (256) as -1 would; a part that
  // the style leaves off stays off.
  if (choices.mainProgram == kPartOff) choices.mainProgram = -1;
  if (choices.subProgram == kPartOff) choices.subProgram = -1;

  // The last guide entry stands for no guide, so --guide none selects it.
  const int noneGuide = choices.guideEntryCount - 1;
  // Command-line values are checked after the defaults are set, so each one overrides what the
  // song or style gave.
  if (!tempoText.empty() && !ParseInt(tempoText, 30, 240, choices.tempoBpm)) {
    return UsageError("--tempo needs 30..240");
  }
  if (!guideText.empty() && !ParseProgram(guideText, noneGuide, choices.guideIndex)) {
    return UsageError("--guide needs a program 0..127 or none");
  }
  if (!interludeText.empty() && !ParseProgram(interludeText, kNoInterludeProgram, interlude)) {
    return UsageError("--interlude needs a program 0..127 or none");
  }
  if (!mainText.empty() && !ParseInt(mainText, 0, 127, choices.mainProgram)) {
    return UsageError("--main needs a program 0..127");
  }
  if (!subText.empty() && !ParseInt(subText, 0, 127, choices.subProgram)) {
    return UsageError("--sub needs a program 0..127");
  }
  // Only a default can be 0 or less here, since --tempo enforces 30..240; a song with tempo 0 then
  // plays at the style's tempo.
  if (choices.tempoBpm <= 0) choices.tempoBpm = StyleBpm(style);

  int from = 1, to = source.UsableBars();
  if (!fromText.empty() && !ParseInt(fromText, 1, source.UsableBars(), from)) {
    return UsageError("--from needs a bar 1.." + std::to_string(source.UsableBars()));
  }
  // --to is checked against the parsed --from, so with 32 usable bars "--from 5 --to 3" is refused
  // as "--to needs a bar 5..32".
  if (!toText.empty() && !ParseInt(toText, from, source.UsableBars(), to)) {
    return UsageError("--to needs a bar " + std::to_string(from) + ".." +
                      std::to_string(source.UsableBars()));
  }
  // The bar range goes in as from - 1 and to, so bars 5..8 are passed as 4 and 8.
  CSongData working(source, from - 1, to);

  ArrangeRequest request;
  request.outputPath = output;
  request.song = &working;
  request.interludeProgram = interlude;
  ArrangeHooks hooks;
  // The karaoke file is the result, as in the window; --engine-only keeps the engine's file.
  if (!engineOnly) hooks.buildKaraokeFile = BuildKaraokeStep;
  // RunArrangement returns the seed it used, which is printed so that passing it as --seed repeats
  // the run.
  const uint32_t used = RunArrangement(request, choices, hooks);
  std::fprintf(stderr, "velmorant: arranged %s in %s, seed %u\n", args[0].c_str(),
               SjisToUtf8(StyleNameJa(style)).c_str(), used);
  return kExitOk;
}

// Reads --from and --to without reporting errors: text atoi cannot read gives 0 and, like any
// value outside 1..usableBars, is ignored; a later occurrence overrides an earlier one, and a --to
// below --from is raised to --from.
void BarRange(const Args& options, int usableBars, int& from, int& to) {
  from = 1;
  to = usableBars;
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    const int value = std::atoi(options[i + 1].c_str());
    if (options[i] == "--from" && value >= 1 && value <= usableBars) from = value;
    if (options[i] == "--to" && value >= 1 && value <= usableBars) to = value;
  }
  if (to < from) to = from;
}

// Puts the song and -o first and the caller's options after them, so the arrangement goes through
// all of RunArrange's parsing and checks.
int ArrangeToFile(const std::string& songPath, const Args& options, const std::string& output) {
  Args args = {songPath, "-o", output};
  args.insert(args.end(), options.begin(), options.end());
  return RunArrange(args);
}

}  // namespace vmp::cli
