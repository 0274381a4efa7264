#include "styles/catalogue.h"

#include <sys/mman.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/services.h"
#include "platform/sjis.h"
#include "styles/detail/style_setup.h"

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

void StyleCatalogue::Build(RandomGenerator& generator) {
  for (int genre = 0; genre < kGenreCount; ++genre) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      CStyleParams& style = records_[genre][slot];
      detail::ApplyCommonSetup(style, generator);
      if (slot == 0) {
        detail::ApplyRandomEntry(style, genre);
      } else {
        detail::ApplyStyleRoutine(style, genre, slot);
      }
      detail::ApplyFinishingStep(style);
    }
  }
}

std::vector<int> StyleCatalogue::ListedSlots(int genre) const {
  std::vector<int> slots;
  if (genre < 0 || genre >= kGenreCount) return slots;
  for (int slot = kFirstStyleSlot; slot < kSlotCount; ++slot) {
    if (records_[genre][slot].nameJa[0] != '\0') slots.push_back(slot);
  }
  return slots;
}

int StyleCatalogue::FindSlotByName(int genre, std::string_view nameJa) const {
  if (nameJa.empty()) return -1;
  for (int slot : ListedSlots(genre)) {
    if (FieldText(records_[genre][slot].nameJa) == nameJa) return slot;
  }
  return -1;
}

StyleCatalogue& Catalogue() {
  // The 4.9 MB table is written whole at start-up. Backing it with huge pages where the
  // system allows turns some twelve hundred first-touch page faults into a few, which is
  // most of the cost of the first build.
  static StyleCatalogue* const catalogue = [] {
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t size = (sizeof(StyleCatalogue) + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, size);
    if (!memory) return new StyleCatalogue();
    madvise(memory, size, MADV_HUGEPAGE);
    return new (memory) StyleCatalogue();
  }();
  return *catalogue;
}

void BuildStyleCatalogue(RandomGenerator& generator) { Catalogue().Build(generator); }

int StyleBpm(const CStyleParams& style) {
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
