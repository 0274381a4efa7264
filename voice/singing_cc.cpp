/*
 * Builds the controller/value lists sent to the singing plug-in. The lists are fixed, except for
 * the voice value, pitch, quarter-note time, phoneme length and phoneme characters, each of which
 * is cut to 7 bits.
 */
#include "voice/singing_cc.h"

namespace vmp {

namespace {
// Keeps the low 7 bits, as controller values require; 200 gives 72.
uint8_t Data7(int v) { return static_cast<uint8_t>(v & 0x7F); }
}  // namespace

std::vector<CcPair> VoiceSetupPairs(int voiceValue) {
  return {{99, 96}, {98, 0}, {6, 0}, {38, 0}, {98, 1}, {6, 0},
          {38, 0},  {98, 2}, {6, 0}, {99, 83}, {98, 2}, {6, Data7(voiceValue)}};
}

std::string CompactPhoneme(std::string_view phoneme) {
  std::string out;
  for (char c : phoneme) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// A quarter of 500 ms is sent as 500 / 128 = 3 and 500 % 128 = 116.
std::vector<CcPair> NoteSequencePairs(int pitch, int quarterMs, std::string_view phoneme) {
  const std::string ph = CompactPhoneme(phoneme);
  const int n = static_cast<int>(ph.size());
  std::vector<CcPair> p = {{99, 80}, {98, 0},  {6, 0},  {38, 0},  {98, 1}, {6, 15},
                           {38, 80}, {98, 2},  {6, Data7(pitch)}, {98, 3},  {6, 64},
                           {98, 4},  {6, Data7(quarterMs / 128)}, {38, Data7(quarterMs % 128)},
                           {98, 5},  {6, 3},   {98, 12}, {6, 0},  {38, 0},  {98, 13},
                           {6, 1},   {38, 85}, {98, 14}, {6, 42}, {98, 18}, {6, Data7(n)}};
  // Each character gets its number (from 19) and its byte. A trailing 38 pair follows with 64, or
  // 0 for the last character; for a three-character phoneme the middle one gets no 38 pair.
  for (int j = 0; j < n; ++j) {
    p.push_back({98, Data7(19 + j)});
    p.push_back({6, Data7(static_cast<unsigned char>(ph[size_t(j)]))});
    if (n == 3 && j == 1) continue;
    p.push_back({38, static_cast<uint8_t>(j + 1 < n ? 64 : 0)});
  }
  const uint8_t tail[][2] = {{79, 127}, {80, 12}, {81, 8},  {82, 20}, {83, 28}, {84, 24}, {85, 10},
                             {86, 12},  {87, 12}, {88, 0},  {89, 50}, {90, 50}, {127, 127}};
  for (const auto& t : tail) {
    p.push_back({98, t[0]});
    p.push_back({6, t[1]});
  }
  return p;
}

std::vector<CcPair> NoteEndPairs() { return {{99, 101}, {98, 2}, {6, 64}, {99, 100}, {98, 2}, {6, 50}}; }

}  // namespace vmp
