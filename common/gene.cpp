#include "common/gene.h"

namespace vmp {
namespace {

constexpr const char* kGeneral = "汎用処理でエラーが発生しました。";

constexpr ModuleMessage kGeneMessages[] = {
    {0x01000002, "メモリが不足しています。"},
    {0x01000003, kGeneral},
    {0x01000004, "パフォーマンスが低下しています。一旦終了して、再起動してください。"},
    {0x01000005, "ファイルが見つかりませんでした。"},
    {0x01000006, "16進数のデータの記述に誤りがあります。"},
    {0x01000007,
     "ファイルが開けませんでした。ファイルリストを絶対パスで記述してみてください。\n"
     "あるいは、出力フォルダや作業フォルダの設定などを確認してください。"},
    {0x01000008, kGeneral},
    {0x01000009, kGeneral},
    {0x0100000A, "データが大きすぎます。"},
    {0x0100000B, "パラメータに誤りがあります。"},
    {0x0100000C, "カレントディレクトリが取得できませんでした。"},
    {0x0100000D, "ファイルサイズにエラーがあります。"},
    {0x0100000E, "拍子にエラーがあります。"},
    {0x0100000F, "自動編曲中にエラーが発生しました。(1)"},
    {0x01000010, "楽曲解析中にエラーが発生しました。"},
    {0x01000011, "自動編曲中にエラーが発生しました。(2)"},
    {0x01000012, "BPM変換でエラーが発生しました。"},
    {0x01000013, "テンポ変換でエラーが発生しました。"},
};

constexpr ModuleTable kGeneTable{"GENE", kGeneMessages, kGeneral};

}  // namespace

const ModuleTable& GeneTable() { return kGeneTable; }

void ReportGene(uint32_t code, std::string_view detail) {
  Report(kGeneTable, code, detail);
  if (code == gene::kOutOfMemory || code == gene::kCannotOpen) Sink().EndProgram(code);
}

}  // namespace vmp
