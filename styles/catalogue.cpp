#include "styles/catalogue.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/services.h"
#include "platform/sjis.h"
#include "styles/detail/style_setup.h"
#include "styles/riff.h"

namespace vmp {
namespace {

constexpr const char* kGenreNamesUtf8[kGenreCount] = {
    "ﾎﾟｯﾌﾟｽ(海外)", "ﾎﾟｯﾌﾟｽ(日本)",     "ｼﾞｬｽﾞ",
    "ｸﾗｼｯｸ",        "民族音楽(東洋)",   "民族音楽(西洋)",
    "ｹﾞｰﾑ音楽 / ｻｳﾝﾄﾞﾄﾗｯｸ", "ﾋｰﾘﾝｸﾞ音楽", "ﾃｸﾉ",
};

template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

}  // namespace

const char* GenreName(int genre) {
  static const auto names = [] {
    std::array<std::string, kGenreCount> sjis;
    for (int g = 0; g < kGenreCount; ++g) sjis[g] = Utf8ToSjis(kGenreNamesUtf8[g]);
    return sjis;
  }();
  if (genre < 0 || genre >= kGenreCount) return nullptr;
  return names[genre].c_str();
}

const std::string& UndefinedStyleDescription() {
  static const std::string text = Utf8ToSjis("このボタンに音楽スタイルは定義されていません。");
  return text;
}

StyleCatalogue::StyleCatalogue() {
  for (auto& genre : ready_) {
    for (auto& ready : genre) ready.store(false, std::memory_order_relaxed);
  }
}

void StyleCatalogue::Build(RandomGenerator& generator) {
  std::lock_guard lock(mutex_);
  // The riff is the only part of the common set-up that differs between records, and it is
  // drawn from the common values alone.
  detail::ApplyCommonSetupBeforeRiff(common_);
  for (int genre = 0; genre < kGenreCount; ++genre) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      GenerateRiff(common_, generator).StoreInto(riffs_[genre][slot]);
      ready_[genre][slot].store(false, std::memory_order_relaxed);
    }
  }
  built_ = true;
}

void StyleCatalogue::SetUp(int genre, int slot, CStyleParams& style) const {
  if (!built_) {
    std::memset(&style, 0, sizeof style);
    return;
  }
  std::memcpy(&style, &common_, sizeof style);
  std::memcpy(style.riff, riffs_[genre][slot], sizeof style.riff);
  detail::ApplyCommonSetupAfterRiff(style);
  if (slot == 0) {
    detail::ApplyRandomEntry(style, genre);
  } else {
    detail::ApplyStyleRoutine(style, genre, slot);
  }
  detail::ApplyFinishingStep(style);
}

const CStyleParams& StyleCatalogue::Record(int genre, int slot) const {
  CStyleParams& style = records_[genre][slot];
  if (ready_[genre][slot].load(std::memory_order_acquire)) return style;
  std::lock_guard lock(mutex_);
  if (ready_[genre][slot].load(std::memory_order_relaxed)) return style;
  SetUp(genre, slot, style);
  ready_[genre][slot].store(true, std::memory_order_release);
  return style;
}

void StyleCatalogue::CopyRecord(int genre, int slot, CStyleParams& out) const {
  if (ready_[genre][slot].load(std::memory_order_acquire)) {
    std::memcpy(&out, &records_[genre][slot], sizeof out);
    return;
  }
  std::lock_guard lock(mutex_);
  SetUp(genre, slot, out);
}

StyleSummary StyleCatalogue::Summary(int genre, int slot) {
  // The listed fields of the common set-up, which no later common step changes.
  static const StyleSummary defaults = [] {
    // The common set-up writes the whole record, so it is not zeroed first.
    const auto style = std::make_unique_for_overwrite<CStyleParams>();
    detail::ApplyCommonSetupBeforeRiff(*style);
    detail::ApplyCommonSetupAfterRiff(*style);
    return SummaryOf(*style);
  }();
  StyleSummary summary = defaults;
  if (slot == 0) {
    detail::ApplyRandomEntrySummary(summary, genre);
  } else {
    detail::ApplyStyleSummary(summary, genre, slot);
  }
  return summary;
}

std::vector<int> StyleCatalogue::ListedSlots(int genre) const {
  std::vector<int> slots;
  if (genre < 0 || genre >= kGenreCount) return slots;
  for (int slot = kFirstStyleSlot; slot < kSlotCount; ++slot) {
    if (Record(genre, slot).nameJa[0] != '\0') slots.push_back(slot);
  }
  return slots;
}

int StyleCatalogue::FindSlotByName(int genre, std::string_view nameJa) const {
  if (nameJa.empty()) return -1;
  for (int slot : ListedSlots(genre)) {
    if (FieldText(Record(genre, slot).nameJa) == nameJa) return slot;
  }
  return -1;
}

StyleCatalogue& Catalogue() {
  // Mapped from the system rather than the heap: a record's pages are touched only when it
  // is set up, so the 4.9 MB of the table cost nothing for the records never used.
  static StyleCatalogue* const catalogue = [] {
    void* memory = mmap(nullptr, sizeof(StyleCatalogue), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return new StyleCatalogue();
    return new (memory) StyleCatalogue();
  }();
  return *catalogue;
}

void BuildStyleCatalogue(RandomGenerator& generator) { Catalogue().Build(generator); }

StyleSummary SummaryOf(const CStyleParams& style) {
  StyleSummary summary{};
  std::memcpy(summary.nameJa, style.nameJa, sizeof summary.nameJa);
  std::memcpy(summary.nameEn, style.nameEn, sizeof summary.nameEn);
  summary.targetBars = style.targetBars;
  summary.meter = style.meter;
  summary.tempoMicros = style.tempoMicros;
  summary.mode = style.mode;
  std::memcpy(summary.partProgram, style.partProgram, sizeof summary.partProgram);
  summary.patternTypeCh3 = style.patternTypeCh3;
  summary.patternTypeCh7 = style.patternTypeCh7;
  summary.bassPatternType = style.bassPatternType;
  summary.drumPatternType = style.drumPatternType;
  return summary;
}

int StyleBpm(const CStyleParams& style) {
  return MicrosToBpm(static_cast<uint32_t>(style.tempoMicros));
}

int StyleBpm(const StyleSummary& style) {
  return MicrosToBpm(static_cast<uint32_t>(style.tempoMicros));
}

std::string_view StyleNameJa(const CStyleParams& style) { return FieldText(style.nameJa); }
std::string_view StyleNameEn(const CStyleParams& style) { return FieldText(style.nameEn); }
std::string_view StyleDescription(const CStyleParams& style) {
  return FieldText(style.description);
}

CStyleParams& CurrentStyle() {
  static const std::unique_ptr<CStyleParams> style = std::make_unique<CStyleParams>();
  return *style;
}

CKnowledgeBase& EngineKnowledgeBase() {
  static const std::unique_ptr<CKnowledgeBase> base = std::make_unique<CKnowledgeBase>();
  return *base;
}

void MakeStyleCurrent(const CStyleParams& style) {
  CStyleParams& current = CurrentStyle();
  if (&current != &style) std::memcpy(&current, &style, sizeof current);
  if (current.mode == static_cast<int32_t>(KeyMode::Major)) {
    SetUpMajorKnowledgeBase(current, EngineKnowledgeBase());
  } else {
    SetUpMinorKnowledgeBase(current, EngineKnowledgeBase());
  }
}

}  // namespace vmp
