// The disk a power cut leaves, rebuilt from what the preloaded crash shim
// kept of a run (PELLARY_POWER_LOG, PELLARY_POWER_STASH) that was ended at one
// of its calls. Only what a sync made durable stays: a file holds the text of
// its last sync (or the text it had before the run changed it), and under the
// strict model a name made, renamed, linked or removed stays only when its
// folder was synced after it. The ext4 model keeps every name but still loses
// unsynced data, so a file named before its data reached the disk is empty.
// The rebuild works in place, keeping every file's inode, as the disk would.
#pragma once

#include <filesystem>
#include <string>

namespace pellary::testing {

enum class PowerCut {
  NamesNeedTheirFolderSynced,  // strict: unsynced names and data are lost
  NamesKeptDataLost,           // ext4's default: names stay, unsynced data does not
};

std::string powerCutName(PowerCut model);

struct PowerCutReplay {
  long namesUndone = 0;    // names the cut took back
  long filesRestored = 0;  // files whose text the cut took back
};

// Turns the files below root into what the cut leaves; log is the shim's.
PowerCutReplay replayPowerCut(const std::filesystem::path& log, const std::filesystem::path& root, PowerCut model);

}  // namespace pellary::testing
