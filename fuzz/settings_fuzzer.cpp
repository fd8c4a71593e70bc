// The settings-file parser under libFuzzer: the bytes as a stored settings file, read into
// the job's settings as at start-up, then written and read again as a closing save would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "job/job_settings.h"
#include "settings/job_settings_store.h"
#include "settings/settings_store.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SettingsStore store;
  store.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  store.Problem();
  JobSettings job;
  StoredUiSettings ui;
  ReadStoredSettings(store, job, ui);
  CorrectStoredValues(job);
  WriteStoredSettings(store, job, ui);
  SettingsStore again;
  again.Parse(store.Serialize());
  ReadStoredSettings(again, job, ui);
  return 0;
}
