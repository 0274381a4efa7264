#include "styles/zoac.h"

#include <atomic>
#include <thread>

namespace vmp {
namespace {

constexpr ModuleMessage kMessages[] = {
    {zoac::kDrumPattern, "ドラムパターンのエラーです！"},
    {zoac::kDrumSound, "ドラム音のエラーです！"},
    {zoac::kEditInit, "編集の初期化に失敗しました！"},
    {zoac::kRootNote, "ルート音のエラーです！"},
    {zoac::kThird, "３度音のエラーです！"},
    {zoac::kFifth, "５度音のエラーです！"},
    {zoac::kSeventh, "７度音のエラーです！"},
    {zoac::kAccompanimentPattern, "伴奏パターンのエラーです！"},
    {zoac::kTrackInformation, "トラック情報のエラーです！"},
    {zoac::kMelodyNoteLength, "メロディの音の長さのエラーです！"},
    {zoac::kPatternFile, "パターンファイルにエラーがあります！"},
    {zoac::kCadenceFile, "ケイデンスファイルにエラーがあります！"},
    {zoac::kCadenceTimeChartFile, "ケイデンスのタイムチャートファイルにエラーがあります！"},
    {zoac::kTimeChartFile, "タイムチャートファイルにエラーがあります！"},
    {zoac::kSevenEight, "８分の７の作成に失敗しました！"},
    {zoac::kMelodyPoints, "メロディ作成のポイントを決める際に、エラーが発生しました。"},
    {zoac::kMeter, "拍子のエラーが起きました！"},
    {zoac::kNoteMemory, "音符のために使用できるメモリがなくなりました！"},
    {zoac::kInstrument, "楽器の指定に誤りがあります。"},
    {zoac::kDataCheck, "データチェックで異常が発見されました。"},
    {zoac::kMelodyGeneration, "メロディの生成で異常が発生しました。"},
    {zoac::kAlgorithm, "アルゴリズムの指定に誤りがあります。"},
    {zoac::kMelodyDataType, "メロディトラックのデータタイプに誤りがあります。"},
    {zoac::kChordProgression, "コード進行の指定に誤りがあります。"},
    {zoac::kOrnament, "装飾音の処理で異常が発生しました。"},
    {zoac::kBassRiff, "ベースのリフの処理で異常が発生しました。"},
    {zoac::kDrumSections, "ドラムのパターン作成処理で異常が発生しました。"},
    {zoac::kMeterDivision, "拍子と符割の指定に矛盾があります。"},
    {zoac::kNoteTiming, "発音タイミングの情報に誤りがあります。"},
    {zoac::kPitchBend, "ピッチベンド情報に誤りがあります。"},
};

constexpr ModuleTable kTable{"ZOAC", kMessages, "未定義のエラーが発生しました！"};

std::atomic<long long> g_pauseMs{500};

}  // namespace

const ModuleTable& ZoacTable() { return kTable; }

int ReportEngineError(uint32_t code) {
  Report(kTable, code);
  long long pause = g_pauseMs.load();
  if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  return 0;
}

void SetEngineReportPause(std::chrono::milliseconds pause) { g_pauseMs.store(pause.count()); }

std::chrono::milliseconds EngineReportPause() {
  return std::chrono::milliseconds(g_pauseMs.load());
}

}  // namespace vmp
