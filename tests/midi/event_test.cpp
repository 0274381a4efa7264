#include "midi/midi_event.h"

#include <gtest/gtest.h>

namespace vmp {
namespace {

TEST(MidiEvent, RecordStaysCompact) { EXPECT_LE(sizeof(CMidiEvent), 40u); }

}  // namespace
}  // namespace vmp
