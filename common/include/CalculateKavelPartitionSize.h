// The Windows version as the volume lookup needs it (the lookup itself is a
// member of secureKavel). Log tag "..\..\common\source\CalculateKavelPartitionSize".
#pragma once

// Major (lowest byte of GetVersion), minor (second byte) and build number
// (upper 16 bits, 0 when the top bit is set). False when no version was read.
[[nodiscard]] bool GetWinVersion(unsigned& major, unsigned& minor, unsigned& build);
