#include "styles/riff.h"

namespace vmp {

void CRiff::StoreInto(uint8_t (&bytes)[kRiffBytes]) const {
  for (uint8_t& b : bytes) b = 0;
  auto toByte = [](int tone) { return static_cast<uint8_t>(tone < 0 ? 255 : tone); };
  for (int i = 0; i < count && i < kRiffMaxEntries; ++i) {
    bytes[3 * i] = static_cast<uint8_t>(entries[i].lengthSteps);
    bytes[3 * i + 1] = toByte(entries[i].firstTone);
    bytes[3 * i + 2] = toByte(entries[i].secondTone);
  }
  // The remaining bytes are zero, so an entry of length 0 ends a riff shorter than 32.
}

CRiff CRiff::LoadFrom(const uint8_t (&bytes)[kRiffBytes]) {
  auto toTone = [](uint8_t b) { return b <= kHighestToneCode ? int(b) : kNoTone; };
  CRiff riff;
  for (int i = 0; i < kRiffMaxEntries && bytes[3 * i] != 0; ++i) {
    riff.entries[i] = {bytes[3 * i], toTone(bytes[3 * i + 1]), toTone(bytes[3 * i + 2])};
    riff.count = i + 1;
  }
  return riff;
}

int CRiff::TotalSteps() const {
  int total = 0;
  for (int i = 0; i < count; ++i) total += entries[i].lengthSteps;
  return total;
}

int RiffBarSteps(int32_t meter, int32_t subdivision) {
  bool triplet = subdivision == kTripletSubdivision;
  switch (static_cast<Meter>(meter)) {
    case Meter::ThreeFour: return triplet ? 18 : 24;
    case Meter::SevenEight: return 28;
    default: return triplet ? 24 : 32;
  }
}

namespace {

bool IsFinalChordTone(int code) { return code == 4 || code == 6 || code == 8; }

}  // namespace

CRiff GenerateRiff(const CStyleParams& style, RandomGenerator& generator, RiffForm form) {
  auto draw = [&generator](int a, int b) { return RandomBetween(generator, a, b); };
  auto chordTone = [&draw] { return 4 + 2 * draw(0, 2); };
  const bool patternForm = form == RiffForm::Pattern;

  const int barSteps = RiffBarSteps(style.meter, style.subdivision);
  const int doublingChance = patternForm ? draw(2, 4) : 0;
  const int runChance = draw(4, 8);
  const int motifLength = draw(1, 2) == 1 ? draw(4, 8) : draw(4, 32);

  CRiff riff;
  int position = 0;
  int groupLeft = 0, runLeft = 0, runDirection = 1;
  bool passedHalf = false;
  int previousLength = 0, previousCode = kNoTone;

  // Every entry is at least one step long and the bar has at most 32, so the bar is always
  // filled before the 32 entries run out.
  while (position < barSteps && riff.count < kRiffMaxEntries) {
    const int n = riff.count;
    if (groupLeft == 0 && runLeft == 0) {
      if (draw(1, 3) == 1) {
        groupLeft = 3;
      } else if (draw(1, runChance) == 1 && position % 2 == 0) {
        runLeft = 4;
        runDirection = draw(1, 2) == 1 ? -1 : 1;
      }
    }
    const bool inGroup = groupLeft > 0;
    const bool inRun = runLeft > 0;
    const bool lastOfGroup = groupLeft == 1;

    // Length: the motif's first m entries are drawn, later ones repeat them.
    int length;
    if (n < motifLength) {
      if (inGroup) {
        length = 2;
      } else if (inRun) {
        length = 1;
      } else if (patternForm) {
        if (draw(1, 2) == 1) length = 2;
        else length = draw(1, 2) == 1 ? draw(1, 4) : 4 * draw(1, 2);
      } else {
        if (draw(1, 3) == 1) length = 2;
        else if (draw(1, 3) == 1) length = draw(1, 4);
        else length = 4 * draw(1, 2);
      }
      if (length <= 0) length = 1;
      if (patternForm) {
        if (n > 0 && previousLength % 2 == 1 && length % 2 == 0) length += 1;
        if (length < 3 && draw(1, doublingChance) == 1) length *= 2;
        if (length % 2 == 1 && draw(1, 2) == 1) length += 1;
      }
    } else {
      length = riff.entries[n % motifLength].lengthSteps;
    }
    if (position + length > barSteps) length = barSteps - position;

    // First tone code.
    const bool firstPastHalf = !passedHalf && position >= barSteps / 2;
    int code;
    if (n >= motifLength) {
      code = riff.entries[n % motifLength].firstTone;
    } else if (n == motifLength - 1) {
      code = chordTone();  // the entry that closes the motif lands on a chord tone
    } else if (inGroup || inRun || draw(1, 3) <= 2) {
      if (n >= 2 && draw(1, 6) == 1) {
        code = previousCode;
      } else if (n == 0 || firstPastHalf || length >= 4 || previousCode == kNoTone ||
                 draw(1, 4) == 1) {
        code = chordTone();
      } else {
        code = previousCode + (inRun ? runDirection : draw(-2, 2));
        if (code < 0) code = 2;
        if (code > kHighestToneCode) code = 9;
      }
    } else if (n < 3) {
      code = chordTone();
    } else {
      code = IsFinalChordTone(previousCode) ? kNoTone : chordTone();
    }
    if ((code == 0 || code == 3 || code == 7 || code == 10) && length > 1 && !lastOfGroup)
      code += 1;
    if (patternForm && length % 2 == 1 && code == kNoTone) code = 4;

    // Second tone code.
    int second = kNoTone;
    if (code != kNoTone && draw(1, 4) != 1 && code - 3 >= 0) second = code - 3;
    if (patternForm && length % 2 == 1 && second == kNoTone) second = 6;

    riff.entries[n] = {length, code, second};
    riff.count = n + 1;
    position += length;
    if (firstPastHalf) passedHalf = true;
    if (groupLeft > 0) --groupLeft;
    if (runLeft > 0) --runLeft;
    previousLength = length;
    previousCode = code;
  }
  return riff;
}

}  // namespace vmp
