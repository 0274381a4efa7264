#include "midi/midi_track.h"

#include <gtest/gtest.h>
