// Scale and chord weight strings and the queries built on them.
#include "engine/weights.h"

#include <algorithm>
#include <cstring>

#include "engine/chord_record.h"
#include "engine/engine.h"

namespace vmp {

WeightString WeightString::From(std::string_view sixteen) {
  WeightString w;
  std::memcpy(w.text.data(), sixteen.data(), std::min<size_t>(sixteen.size(), 16));
  return w;
}

WeightString TransposeWeights(const WeightString& weights, int semitones) {
  const int shift = ((semitones % 12) + 12) % 12;
  WeightString out = weights;
  for (int pc = 0; pc < 12; ++pc) {
    out.text[static_cast<size_t>(4 + (pc + shift) % 12)] = weights.text[static_cast<size_t>(4 + pc)];
  }
  if (std::strncmp(weights.text.data(), "REM", 3) != 0) {
    const int root = RootSemitone(weights.text[0]);
    if (root >= 0) out.text[0] = RootLetter(root + shift);
  }
  return out;
}

WeightString KeyScaleWeights(int mode, int keyRoot) {
  const WeightString scale =
      WeightString::From(mode == static_cast<int>(KeyMode::Minor) ? kMinorScaleWeights
                                                                   : kMajorScaleWeights);
  return TransposeWeights(scale, keyRoot);
}

void CChordWeightTable::Build() {
  buffer_.fill(0);
  static constexpr char kThirds[] = {'M', 'm', '4'};
  static constexpr char kFifths[] = {'P', 'A', 'd'};
  static constexpr char kTops[] = {'S', 's', 'd', 'o', '6', '9'};
  char* out = buffer_.data();
  for (int root = 0; root < 12; ++root) {
    for (char third : kThirds) {
      for (char fifth : kFifths) {
        for (char top : kTops) {
          int digits[12] = {};
          digits[root] = 9;
          digits[(root + (third == 'M' ? 4 : third == 'm' ? 3 : 5)) % 12] = 9;
          digits[(root + (fifth == 'P' ? 7 : fifth == 'A' ? 8 : 6)) % 12] = 9;
          switch (top) {
            case '6': digits[(root + 9) % 12] = 5; break;
            case '9': digits[(root + 2) % 12] = 4; break;
            case 'S': digits[(root + 11) % 12] = 4; break;
            case 's': digits[(root + 10) % 12] = 5; break;
            default: break;
          }
          out[0] = RootLetter(root);
          out[1] = third;
          out[2] = fifth;
          out[3] = top;
          for (int pc = 0; pc < 12; ++pc) out[4 + pc] = static_cast<char>('0' + digits[pc]);
          std::memcpy(out + 16, "|\r\n", 3);
          out += kEntryBytes;
        }
      }
    }
  }
}

namespace {
// Position of a character in one of the table's nesting orders; -1 when absent.
int IndexIn(std::string_view order, char c) {
  const size_t at = order.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
}  // namespace

WeightString CChordWeightTable::Find(std::string_view code) const {
  WeightString none = WeightString::From("xxxx000000000000");
  if (code.size() < 4) return none;
  // The entries are nested root, third, fifth, top: look where the code's entry must be.
  const int root = RootSemitone(code[0]);
  const int third = IndexIn("Mm4", code[1]);
  const int fifth = IndexIn("PAd", code[2]);
  const int top = IndexIn("Ssdo69", code[3]);
  if (root >= 0 && third >= 0 && fifth >= 0 && top >= 0) {
    const int index = ((root * 3 + third) * 3 + fifth) * 6 + top;
    const char* entry = buffer_.data() + index * kEntryBytes;
    if (std::memcmp(entry, code.data(), 4) == 0) return WeightString::From(std::string_view(entry, 16));
  }
  for (int i = 0; i < kEntries; ++i) {
    const char* entry = buffer_.data() + i * kEntryBytes;
    if (entry[0] == 0) break;
    if (std::memcmp(entry, code.data(), 4) == 0) return WeightString::From(std::string_view(entry, 16));
  }
  std::memcpy(none.text.data(), code.data(), 4);
  return none;
}

WeightString ChordScaleWeights(std::string_view code, const CChordWeightTable& table, int mode,
                               int keyRoot, int scaleType) {
  WeightString scale = KeyScaleWeights(mode, keyRoot);
  if (code.size() >= 4 && code.substr(0, 4) == "NoCd") return scale;
  const WeightString chord = table.Find(code);

  auto fits = [&chord](const WeightString& candidate) {
    for (int pc = 0; pc < 12; ++pc) {
      if (chord.Weight(pc) == 9 && candidate.Weight(pc) < 5) return false;
    }
    return true;
  };
  if ((scaleType == 1 || scaleType == 7) && !fits(scale)) {
    const WeightString fourth = TransposeWeights(scale, 5);
    const WeightString fifth = TransposeWeights(scale, 7);
    if (fits(fourth)) {
      scale = fourth;
    } else if (fits(fifth)) {
      scale = fifth;
    }
  }
  WeightString out;
  std::memcpy(out.text.data(), code.data(), std::min<size_t>(code.size(), 4));
  for (int pc = 0; pc < 12; ++pc) {
    const int s = scale.Weight(pc);
    const int value = s == 0 ? 0 : std::clamp(chord.Weight(pc) + s - 4, 0, 9);
    out.text[static_cast<size_t>(4 + pc)] = static_cast<char>('0' + value);
  }
  return out;
}

int StepDownInScale(int pitch, const WeightString& weights) {
  if (pitch == 0) return 0;
  int p = pitch;
  for (int step = 0; step < 10000; ++step) {
    --p;
    if (weights.Weight(p) >= 8) return p;
  }
  return p;
}

int RaiseToChordTone(int pitch, const WeightString& weights) {
  int p = pitch;
  for (int step = 0; step < 12 && weights.Weight(p) != 9; ++step) ++p;
  return p;
}

int RandomStrongestPitchClass(const WeightString& weights, RandomGenerator& generator) {
  int best = 0;
  for (int pc = 0; pc < 12; ++pc) best = std::max(best, weights.Weight(pc));
  for (;;) {
    const int pc = RandomBetween(generator, 0, 11);
    if (weights.Weight(pc) == best) return pc;
  }
}

WeightString CArrangementEngine::KeyScale() const {
  return KeyScaleWeights(Style().mode, Style().keyRoot);
}

WeightString CArrangementEngine::ChordScale(std::string_view code) const {
  return ChordScaleWeights(code, *chordWeights_, Style().mode, Style().keyRoot,
                           Style().scaleType);
}

}  // namespace vmp
