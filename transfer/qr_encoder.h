// CQrEncoder: a text (Shift-JIS bytes) into a QR Code model 2 symbol (ISO/IEC 18004):
// mode segmentation, bit stream, Reed-Solomon error correction, interleaving, placement,
// masking with the penalty-based mask choice, format and version information.
//
// Every write goes to a fixed-capacity field below; a text that would not fit any of them
// fails instead. One object encodes on one thread at a time.
#pragma once

#include <cstdint>

namespace vmp {

class CQrEncoder {
 public:
  static constexpr int kMaxModules = 177;
  static constexpr int kMaxDataCodewords = 2956;
  static constexpr int kMaxCodewords = 3706;
  static constexpr int kMaxSegments = 2956;
  static constexpr int kWorkBlockBytes = 153;

  enum Mode : int32_t { kNumeric = 0, kAlphanumeric = 1, kByte = 2, kKanji = 3 };
  struct Segment {
    int32_t mode;
    int32_t count;  // characters (Kanji: double-byte characters)
  };

  // level 0 L, 1 M, 2 Q, 3 H. version 0 picks the smallest that holds the data; a given
  // version is used when the data fits, else the smallest larger one that holds it when
  // allowLarger, else the call fails. mask -1 chooses by penalty score, 0..7 forces it.
  // length <= 0 takes the text up to its zero byte. False for an empty text, arguments
  // out of range, or data beyond version 40.
  bool Encode(int level, int version, bool allowLarger, int mask, const char* text, int length);

  // The symbol after a successful Encode: modules[x][y], 1 dark, 0 light.
  int32_t level = 0;
  int32_t version = 0;
  int32_t mask = -1;
  int32_t moduleCount = 0;
  uint8_t modules[kMaxModules][kMaxModules] = {};

  int32_t bitCount = 0;  // bits of the data stream; -1 when the data did not fit
  uint8_t dataCodewords[kMaxDataCodewords] = {};
  Segment segments[kMaxSegments] = {};
  int32_t segmentCount = 0;
  int32_t codewordCount = 0;
  uint8_t codewords[kMaxCodewords] = {};
  uint8_t workBlock[kWorkBlockBytes] = {};

 private:
  void Segmentate(const uint8_t* text, int length, int group);
  int StreamBits(int group) const;  // -1 when a count does not fit its indicator
  void WriteStream(const uint8_t* text, int dataCapacity);
  void AddErrorCorrection();
  void DrawFunctionPatterns();
  void PlaceCodewords();
  void DrawFormat(int maskNumber);
  // The mask with the lowest penalty score (ties keep the lower number).
  int ChooseMask();
  void ApplyMask(int maskNumber);
};

}  // namespace vmp
