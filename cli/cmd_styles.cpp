// velmorant styles [--genre N] [--json] [--seed N]: lists the styles of the catalogue (genre,
// slot, names, BPM, meter, mode, programs of channels 1/2/3/4/5/7/9/15, pattern types, drum
// type, bars). velmorant styles --show G.S [--json]: one whole record. Programs of 256 are
// parts that do not play ("-" in the text listing). Names are shown in UTF-8.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/text_writer.h"
#include "platform/sjis.h"
#include "styles/catalogue.h"
#include "styles/riff.h"

namespace vmp::cli {
namespace {

// The channels whose programs are listed, in the order both listings use; each is an index into
// partProgram.
constexpr int kListedChannels[8] = {1, 2, 3, 4, 5, 7, 9, 15};

// strnlen stops at N, so a field that fills all its bytes without a terminator is still read
// within bounds.
template <size_t N>
std::string TextOf(const char (&field)[N]) {
  return SjisToUtf8(std::string_view(field, strnlen(field, N)));
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// A Shift-JIS field as a JSON string of its UTF-8 text.
template <size_t N>
void PutJsonText(TextWriter& out, const char (&field)[N]) {
  // The buffer allows three UTF-8 bytes for each Shift-JIS byte; WriteSjisAsUtf8 returns the end
  // of what it wrote.
  char text[N * 3];
  const char* end = WriteSjisAsUtf8(std::string_view(field, strnlen(field, N)), text);
  const std::string_view utf8(text, static_cast<size_t>(end - text));
  // Names rarely hold a character that needs escaping.
  const auto needsEscape = [](unsigned char c) { return c == '"' || c == '\\' || c < 0x20; };
  // Only a name holding such a byte is built through JsonString; the rest is put out directly,
  // with no string built.
  if (std::any_of(utf8.begin(), utf8.end(), needsEscape)) {
    out.Put(JsonString(utf8));
    return;
  }
  out.Put('"');
  out.Put(utf8);
  out.Put('"');
}

// Each value goes through std::to_string, so small integer types print as numbers, not as
// characters.
template <typename T>
std::string JsonArray(const T* values, size_t count) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += std::to_string(values[i]);
  }
  return out + "]";
}

// Meter codes 0, 1 and 2 have a name; any other code is shown as "?".
const char* MeterText(int32_t meter) {
  switch (meter) {
    case 0: return "4/4";
    case 1: return "3/4";
    case 2: return "7/8";
    default: return "?";
  }
}

// One listing object. Programs become an object keyed by channel, like {"1": 0, "2": 33, ...}, and
// unlike the text listing a part that does not play keeps its number here.
void PutListingJson(TextWriter& out, int genre, int slot, const StyleSummary& s) {
  out.Put("{\"genre\": ");
  out.PutNumber(genre);
  out.Put(", \"slot\": ");
  out.PutNumber(slot);
  out.Put(", \"nameJa\": ");
  PutJsonText(out, s.nameJa);
  out.Put(", \"nameEn\": ");
  PutJsonText(out, s.nameEn);
  out.Put(", \"bpm\": ");
  out.PutNumber(StyleBpm(s));
  out.Put(", \"meter\": \"");
  out.Put(MeterText(s.meter));
  out.Put("\", \"mode\": ");
  out.PutNumber(s.mode);
  out.Put(", \"programs\": {");
  bool first = true;
  for (int ch : kListedChannels) {
    // The first key gets no comma in front.
    out.Put(first ? "\"" : ", \"");
    first = false;
    out.PutNumber(ch);
    out.Put("\": ");
    out.PutNumber(s.partProgram[ch]);
  }
  out.Put("}, \"patternTypeCh3\": ");
  out.PutNumber(s.patternTypeCh3);
  out.Put(", \"patternTypeCh7\": ");
  out.PutNumber(s.patternTypeCh7);
  out.Put(", \"bassPatternType\": ");
  out.PutNumber(s.bassPatternType);
  out.Put(", \"drumPatternType\": ");
  out.PutNumber(s.drumPatternType);
  out.Put(", \"targetBars\": ");
  out.PutNumber(s.targetBars);
  out.Put('}');
}

// "G.S  ja (en)  BPM  meter  mode M  programs  types a/b/c  drums d  N bars", the slot
// left-aligned in two places, at most 511 bytes: appended to `text` through `out`.
void PutListingLine(std::string& text, TextWriter& out, int genre, int slot,
                    const StyleSummary& s) {
  // Flushing first puts anything still buffered into text, so start marks where this line begins.
  out.Flush();
  const size_t start = text.size();
  out.PutNumber(genre);
  out.Put('.');
  out.PutNumber(slot);
  // Two places for the slot: "5.9" is followed by three blanks and "5.10" by two, so the names
  // line up.
  out.Put(slot >= 0 && slot < 10 ? "   " : "  ");
  out.PutSjis(std::string_view(s.nameJa, strnlen(s.nameJa, sizeof s.nameJa)));
  out.Put(" (");
  out.PutSjis(std::string_view(s.nameEn, strnlen(s.nameEn, sizeof s.nameEn)));
  out.Put(")  ");
  out.PutNumber(StyleBpm(s));
  out.Put(" BPM  ");
  out.Put(MeterText(s.meter));
  out.Put("  mode ");
  out.PutNumber(s.mode);
  out.Put("  ");
  bool first = true;
  for (int ch : kListedChannels) {
    if (!first) out.Put('/');
    first = false;
    if (s.partProgram[ch] == kPartOff) out.Put('-');
    else out.PutNumber(s.partProgram[ch]);
  }
  out.Put("  types ");
  out.PutNumber(s.patternTypeCh3);
  out.Put('/');
  out.PutNumber(s.patternTypeCh7);
  out.Put('/');
  out.PutNumber(s.bassPatternType);
  out.Put("  drums ");
  out.PutNumber(s.drumPatternType);
  out.Put("  ");
  out.PutNumber(s.targetBars);
  out.Put(" bars");
  // The second Flush moves the whole line into text before its length is measured and cut.
  out.Flush();
  if (text.size() - start > 511) text.resize(start + 511);
}

// Entries are kChordListEntryBytes apart. The first two bytes are the length, high byte first
// (bytes 1 and 224 give 480 ticks), and the next four are the chord's Shift-JIS text. A zero
// length ends the list.
std::string ChordListJson(const CStyleParams& s) {
  std::string out = "[";
  for (int i = 0; i < kChordListMaxEntries; ++i) {
    const uint8_t* e = s.chordList + kChordListEntryBytes * i;
    const int length = e[0] * 256 + e[1];
    if (length == 0) break;
    if (i) out += ", ";
    out += "{\"lengthTicks\": " + std::to_string(length) + ", \"chord\": " +
           JsonString(SjisToUtf8(std::string_view(reinterpret_cast<const char*>(e + 2), 4))) + "}";
  }
  return out + "]";
}

// Each riff entry becomes a three-number array: [lengthSteps, firstTone, secondTone].
std::string RiffJson(const CStyleParams& s) {
  const CRiff riff = CRiff::LoadFrom(s.riff);
  std::string out = "[";
  for (int i = 0; i < riff.count; ++i) {
    if (i) out += ", ";
    const CRiffEntry& e = riff.entries[i];
    out += "[" + std::to_string(e.lengthSteps) + ", " + std::to_string(e.firstTone) + ", " +
           std::to_string(e.secondTone) + "]";
  }
  return out + "]";
}

// Each row is one JSON array on its own line, indented to sit inside RecordJson's object.
template <typename T, size_t Rows, size_t Columns>
std::string JsonMatrix(const T (&values)[Rows][Columns]) {
  std::string out = "[";
  for (size_t r = 0; r < Rows; ++r) {
    if (r) out += ",\n    ";
    out += JsonArray(values[r], Columns);
  }
  return out + "]";
}

// out starts as "{\n", two bytes, so a size above 2 means a field is already written and a comma
// goes before the next one. The fields appear in the order of the calls below.
std::string RecordJson(int genre, int slot, const CStyleParams& s) {
  std::string out = "{\n";
  auto field = [&out](const char* name, const std::string& value) {
    if (out.size() > 2) out += ",\n";
    out += std::string("  \"") + name + "\": " + value;
  };
  auto number = [](int64_t value) { return std::to_string(value); };
  field("genre", number(genre));
  field("slot", number(slot));
  field("partProgram", JsonArray(s.partProgram, 16));
  field("partMix", JsonMatrix(s.partMix));
  field("partOctave", JsonArray(s.partOctave, 14));
  field("nameJa", JsonString(TextOf(s.nameJa)));
  field("targetBars", number(s.targetBars));
  field("nameEn", JsonString(TextOf(s.nameEn)));
  field("description", JsonString(TextOf(s.description)));
  field("meter", number(s.meter));
  field("tempoMicros", number(s.tempoMicros));
  field("bpm", number(StyleBpm(s)));
  field("mode", number(s.mode));
  field("scaleType", number(s.scaleType));
  field("keyRoot", number(s.keyRoot));
  field("feel", number(s.feel));
  field("subdivision", number(s.subdivision));
  field("unisonVelocity", number(s.unisonVelocity));
  field("interludeOctave", number(s.interludeOctave));
  field("snapChordTonesToScale", number(s.snapChordTonesToScale));
  field("lengthMode", number(s.lengthMode));
  field("modulation", number(s.modulation));
  field("outlineMode", number(s.outlineMode));
  field("fixedBassMode", number(s.fixedBassMode));
  field("riff", RiffJson(s));
  field("customScale", JsonString(TextOf(s.customScale)));
  field("outlineSwitches", JsonArray(s.outlineSwitches, 4));
  field("jumpProbability", JsonArray(s.jumpProbability, 8));
  field("turnBias", JsonArray(s.turnBias, 8));
  field("patternFile", JsonString(TextOf(s.patternFile)));
  field("cadenceFile", JsonString(TextOf(s.cadenceFile)));
  field("stepGrids", JsonMatrix(s.stepGrids));
  field("gridMode", JsonArray(s.gridMode, 4));
  field("gridContinue", JsonArray(s.gridContinue, 4));
  field("gridStrum", JsonArray(s.gridStrum, 4));
  field("lengthLockA", number(s.lengthLockA));
  field("lengthLockB", number(s.lengthLockB));
  field("melodyPartMode", number(s.melodyPartMode));
  field("patternTypeCh3", number(s.patternTypeCh3));
  field("kbVariant", number(s.kbVariant));
  field("drumPatternType", number(s.drumPatternType));
  field("patternTypeCh7", number(s.patternTypeCh7));
  field("bassPatternType", number(s.bassPatternType));
  field("rhythmPartOn", number(s.rhythmPartOn));
  field("randomKind", number(s.randomKind));
  field("chordList", ChordListJson(s));
  field("partGeneration", JsonMatrix(s.partGeneration));
  field("partActivity", JsonArray(s.partActivity, 12));
  return out + "\n}";
}

// Accepts one to six digits and nothing else, so the largest value, 999999, fits an int. A sign
// fails ("-1", "+3"), and "007" gives 7.
bool ParseNumber(const std::string& text, int& value) {
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// --genre and --show exclude each other, and any argument left over is refused. --seed seeds the
// generator in both modes, while without it the generator is seeded from the clock.
int RunStyles(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  std::string genreText, showText, seedText;
  const bool byGenre = TakeOption(args, "--genre", genreText);
  const bool show = TakeOption(args, "--show", showText);
  const bool seeded = TakeOption(args, "--seed", seedText);
  if (!args.empty()) return UsageError("styles: unexpected argument: " + args.front());
  if (byGenre && show) return UsageError("styles: --genre and --show exclude each other");

  int genre = -1, slot = -1;
  // ParseNumber already refuses negatives, so only the upper bound is tested here.
  if (byGenre && (!ParseNumber(genreText, genre) || genre >= kGenreCount))
    return UsageError("styles: --genre takes a genre number from 0 to 8");
  if (show) {
    // The text is split at the first dot: "5.9" gives genre 5, slot 9. "5." fails on its empty
    // slot, "5.9.1" fails on the dot inside "9.1", and Contains refuses a pair that has no style.
    const size_t dot = showText.find('.');
    if (dot == std::string::npos || !ParseNumber(showText.substr(0, dot), genre) ||
        !ParseNumber(showText.substr(dot + 1), slot) || !StyleCatalogue::Contains(genre, slot))
      return UsageError("styles: --show takes GENRE.SLOT (0..8 and 0..23), e.g. 5.9");
  }
  int seed = 0;
  if (seeded && !ParseNumber(seedText, seed))
    return UsageError("styles: --seed takes a non-negative number");
  // The random riffs of the catalogue come from the generator; a seed repeats them.
  if (seeded) ProcessRandom().Seed(static_cast<uint32_t>(seed));
  else ProcessRandom().SeedFromClock();

  if (show) {
    // A whole record, riff included: the catalogue draws every riff in catalogue order.
    BuildStyleCatalogue(ProcessRandom());
    const CStyleParams& s = Catalogue().At(genre, slot);
    if (json) {
      std::printf("%s\n", RecordJson(genre, slot, s).c_str());
    } else {
      std::string line;
      {
        // The writer lives in its own block, so it is gone before line is printed.
        TextWriter out(line);
        PutListingLine(line, out, genre, slot, SummaryOf(s));
      }
      std::printf("%s\n%s\n", line.c_str(), TextOf(s.description).c_str());
    }
    return kExitOk;
  }

  std::string text;
  // Reserving space up front keeps the growing listing from being reallocated again and again.
  text.reserve(32768);  // the whole listing as JSON is about 28 KB
  TextWriter out(text);
  if (json) out.Put('[');
  bool firstEntry = true;
  for (int g = 0; g < kGenreCount; ++g) {
    if (byGenre && g != genre) continue;
    if (!json) {
      // Each genre after the first shown one gets a blank line before it; with --genre the chosen
      // genre is the first, so no blank line leads.
      if (g != (byGenre ? genre : 0)) out.Put('\n');
      out.Put("genre ");
      out.PutNumber(g);
      out.Put(' ');
      out.PutSjis(GenreName(g));
      out.Put('\n');
    }
    // The listed fields come from the style table: no riff is drawn, no record set up.
    for (int listed = kFirstStyleSlot; listed < kSlotCount; ++listed) {
      const StyleSummary s = StyleCatalogue::Summary(g, listed);
      // An empty Japanese name marks a slot with no style to list.
      if (s.nameJa[0] == '\0') continue;  // not listed
      if (json) {
        // firstEntry keeps the comma off the first object.
        out.Put(firstEntry ? "\n  " : ",\n  ");
        PutListingJson(out, g, listed, s);
      } else {
        out.Put("  ");
        // PutListingLine gets text as well, so it can measure the line and cut it to 511 bytes.
        PutListingLine(text, out, g, listed, s);
        out.Put('\n');
      }
      firstEntry = false;
    }
  }
  if (json) out.Put("\n]\n");
  out.Flush();
  // The whole listing is built in memory and written with a single fputs.
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

}  // namespace vmp::cli
