#include "platform/message_sink.h"

#include <gtest/gtest.h>

namespace vmp {
namespace {

constexpr ModuleMessage kMessages[] = {{0x0D000001, "一"}, {0x0D000002, "二"}};
constexpr ModuleTable kTable{"MDTK", kMessages, "その他"};

TEST(MessageSink, ReportsAreFormattedWithTagCodeMessageAndOptionalDetail) {
  EXPECT_EQ(FormatReport(kTable, 0x0D000002), "MDTK0D000002 二");
  EXPECT_EQ(FormatReport(kTable, 0x0D0000FF), "MDTK0D0000FF その他");
  EXPECT_EQ(FormatReport(kTable, 0x0D000001, "/tmp/a.mid"), "MDTK0D000001 一 [/tmp/a.mid]");
}

TEST(MessageSink, ScopedRecordingSinkCapturesAndRestores) {
  MessageSink* before = &Sink();
  {
    ScopedRecordingSink sink;
    Report(kTable, 0x0D000001);
    EXPECT_EQ(ShowMessage("x", MessageButtons::OkCancel), MessageAnswer::Ok);
    sink->SetAnswer(MessageAnswer::Cancel);
    EXPECT_EQ(ShowMessage("y", MessageButtons::OkCancel), MessageAnswer::Cancel);
    Sink().EndProgram(7);
    EXPECT_EQ(sink->Texts(), (std::vector<std::string>{"MDTK0D000001 一", "x", "y"}));
    EXPECT_EQ(sink->EndCodes(), std::vector<uint32_t>{7});
  }
  EXPECT_EQ(&Sink(), before);
}

}  // namespace
}  // namespace vmp
