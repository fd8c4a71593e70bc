/*
 * Moves job and window settings between JobSettings, StoredUiSettings and a SettingsStore, and
 * wraps the settings file's load, save and state check. One visitor list names every stored value
 * with its kind, and ValueReader and ValueWriter both pass through it, so a value added to the
 * list is read and written alike. Reading starts from defaults, then derives the aspect values and
 * applies CorrectStoredValues. Loading and saving both parse the file into a SettingsStore first,
 * and a save is refused when that parse reports a problem.
 */
#include "settings/job_settings_store.h"

#include <cmath>

#include "job/job_tables.h"

namespace quillmere {

namespace {

// Every stored value in the store's order, with the kind it is stored as. Reading and
// writing walk this one list, so the two can never disagree on order, names or kinds.
template <typename Job, typename Ui, typename Visitor>
void VisitStoredValues(Job& job, Ui& ui, Visitor& visit) {
  // Job and Ui are deduced as const for the writer and non-const for the reader. In a store that
  // does not yet hold these names, Slot appends them, so a new file lists them in this order.
  visit.Text("Language", ui.Language);
  visit.Bool("SubFolder", ui.SubFolder);
  visit.Text("FolderPath", ui.FolderPath);
  visit.Text("FolderPath1", ui.FolderPath1);
  visit.Integer("FileTypes", ui.FileTypes);
  visit.Integer("SizeMode", job.SizeMode);
  visit.Integer("NewWidth", job.NewWidth);
  visit.Integer("NewHeight", job.NewHeight);
  visit.Integer("NewWidthPer", job.NewWidthPer);
  visit.Integer("NewHeightPer", job.NewHeightPer);
  visit.Float("NewWidthAct", job.NewWidthAct);
  visit.Float("NewHeightAct", job.NewHeightAct);
  visit.Integer("NewRes", job.NewRes);
  visit.Integer("NewUnit", job.NewUnit);
  visit.Integer("NewUse", job.NewUse);
  visit.Bool("NewDetect", job.NewDetect);
  visit.Bool("ShowAdv", ui.ShowAdv);
  visit.Text("WindowGeometry", ui.WindowGeometry);
  visit.Bool("NotResize", job.NotResize);
  visit.Bool("RemoveExif", job.RemoveExif);
  visit.Integer("ZoomFilter", job.ZoomFilter);
  visit.Integer("NewAspect", job.NewAspect);
  visit.Integer("JpegCompr", job.JpegCompr);
  visit.Integer("JpegQual", job.JpegQual);
  visit.Integer("JpegSize", job.JpegSize);
  visit.Integer("ResCond", job.ResCond);
  visit.Integer("CondWidth", job.CondWidth);
  visit.Integer("CondHeight", job.CondHeight);
  visit.Bool("SaveAnyCase", job.SaveAnyCase);
  visit.Text("Extension", job.Extension);
  visit.Text("Path", job.Path);
  visit.Bool("UseSourceFolder", job.UseSourceFolder);
  visit.Bool("RenameFiles", job.RenameFiles);
  visit.Text("FilePrefix", job.FilePrefix);
  visit.Text("FileSuffix", job.FileSuffix);
  visit.Bool("ChildFolder", job.ChildFolder);
  visit.Text("ChildFolderName", job.ChildFolderName);
  visit.Integer("JPG_CS", job.JPG_CS);
  visit.Integer("JPG_Sm", job.JPG_Sm);
  visit.Bool("JPG_EAO", job.JPG_EAO);
  visit.Bool("JPG_Huf", job.JPG_Huf);
  visit.Bool("JPG_Progr", job.JPG_Progr);
  visit.Bool("BMP_Compr", job.BMP_Compr);
  visit.Integer("JP2_CS", job.JP2_CS);
  visit.Float("JP2_Rate", job.JP2_Rate);
  visit.Bool("PCX_Compr", job.PCX_Compr);
  visit.Integer("TIFF_Compr", job.TIFF_Compr);
  visit.Integer("PNG_Compr", job.PNG_Compr);
  visit.Bool("PNG_Inter", job.PNG_Inter);
  visit.Integer("PNG_Filter", job.PNG_Filter);
  visit.Text("PNG_Colors", job.PNG_Colors);
  visit.Bool("TGA_Compr", job.TGA_Compr);
  visit.Integer("WEBP_Qual", job.WEBP_Qual);
  visit.Bool("WEBP_Lossless", job.WEBP_Lossless);
  visit.Integer("WEBP_Effort", job.WEBP_Effort);
  visit.Integer("AVIF_Qual", job.AVIF_Qual);
  visit.Bool("AVIF_Lossless", job.AVIF_Lossless);
  visit.Integer("AVIF_Depth", job.AVIF_Depth);
  visit.Integer("AVIF_Chroma", job.AVIF_Chroma);
  visit.Integer("AVIF_Speed", job.AVIF_Speed);
  visit.Integer("HEIC_Qual", job.HEIC_Qual);
  visit.Bool("HEIC_Lossless", job.HEIC_Lossless);
  visit.Integer("HEIC_Depth", job.HEIC_Depth);
  visit.Integer("HEIC_Chroma", job.HEIC_Chroma);
  visit.Integer("HEIC_Speed", job.HEIC_Speed);
  visit.Integer("JXL_Qual", job.JXL_Qual);
  visit.Bool("JXL_Lossless", job.JXL_Lossless);
  visit.Integer("JXL_Effort", job.JXL_Effort);
  visit.Bool("JXL_Recompress", job.JXL_Recompress);
  visit.Bool("RAW_HalfSize", job.RAW_HalfSize);
  visit.Bool("RAW_Preview", job.RAW_Preview);
  visit.Bool("JPG_Fast", job.JPG_Fast);
  visit.Bool("UseAllCores", job.UseAllCores);
  visit.Integer("NewArea", job.NewArea);
  visit.Text("NameTemplate", job.NameTemplate);
  visit.Integer("OnConflict", job.OnConflict);
  visit.Bool("SkipExisting", job.SkipExisting);
  visit.Bool("KeepDates", job.KeepDates);
  visit.Bool("MirrorTree", job.MirrorTree);
  visit.Text("AlsoSizes", job.AlsoSizes);
  visit.Bool("ToSRGB", job.ToSRGB);
  visit.Text("KeepMeta", job.KeepMeta);
  visit.Bool("Sharpen", job.Sharpen);
  // Read but never written, so a value put into the file by hand survives every save.
  visit.ReadOnlyText("ProcessCompletedSound", job.ProcessCompletedSound);
}

// Fields arrive holding their defaults; a readable stored value replaces the default.
class ValueReader {
 public:
  explicit ValueReader(const SettingsStore& store) : fStore(store) {}

  // The field's current value, a default after ReadStoredSettings' reset, is the fallback, so a
  // missing or wrongly typed stored value leaves it unchanged.
  void Text(const char* name, std::string& field) { field = fStore.ReadString(name, field); }
  void ReadOnlyText(const char* name, std::string& field) { Text(name, field); }
  void Integer(const char* name, int32_t& field) { field = fStore.ReadInteger(name, field); }
  // Any nonzero integer is true; a text that is not a decimal number keeps the default, e.g. "yes"
  // leaves a false default false.
  void Bool(const char* name, bool& field) { field = fStore.ReadInteger(name, field) != 0; }
  // A double beyond the float's range, or not a number at all, would reach size arithmetic
  // as infinity or NaN; such a value gives the default instead.
  void Float(const char* name, float& field) {
    // For example a stored 1e300 becomes infinity as a float and is dropped, leaving the default.
    const float value = static_cast<float>(fStore.ReadDouble(name, field));
    if (std::isfinite(value)) field = value;
  }

 private:
  const SettingsStore& fStore;
};

class ValueWriter {
 public:
  explicit ValueWriter(SettingsStore& store) : fStore(store) {}

  void Text(const char* name, const std::string& field) { fStore.SetString(name, field); }
  // Writes nothing, so the store keeps what the file held under this name.
  void ReadOnlyText(const char*, const std::string&) {}
  void Integer(const char* name, int32_t field) { fStore.WriteInteger(name, field); }
  // Goes through WriteInteger, so a boolean already stored as text is written as the text "1" or
  // "0".
  void Bool(const char* name, bool field) { fStore.WriteInteger(name, field ? 1 : 0); }
  void Float(const char* name, float field) {
    fStore.WriteDouble(name, static_cast<double>(field));
  }

 private:
  SettingsStore& fStore;
};

}  // namespace

void ReadStoredSettings(const SettingsStore& store, JobSettings& job, StoredUiSettings& ui) {
  // Reset first, so a field the store lacks takes its default and not the caller's previous value.
  job = JobSettings();
  ui = StoredUiSettings();
  ValueReader reader(store);
  VisitStoredValues(job, ui, reader);
  // Runs after the visit, once NewAspect holds its stored value.
  SetAspect(job, job.NewAspect, ItemText(kAspectItems, job.NewAspect));
  CorrectStoredValues(job);
}

void WriteStoredSettings(SettingsStore& store, const JobSettings& job, const StoredUiSettings& ui) {
  ValueWriter writer(store);
  VisitStoredValues(job, ui, writer);
}

void CorrectStoredValues(JobSettings& job) {
  if (job.SizeMode != smPixels && job.SizeMode != smPercent && job.SizeMode != smPrintSize) {
    job.SizeMode = smPixels;
  }
  if (job.JpegCompr != 1 && job.JpegCompr != 2) job.JpegCompr = 1;
  // Runs after the range check above; e.g. JpegCompr 2 with a JpegSize of 0 ends as 1.
  if (job.JpegCompr == 2 && job.JpegSize <= 0) job.JpegCompr = 1;
  job.Extension = ExtensionOf(FormatIndexOf(job.Extension));
  if (job.NewUse < umWidthAndHeight || job.NewUse > umFill) job.NewUse = umWidthAndHeight;
  if (job.NewArea < 0) job.NewArea = 0;
  if (job.OnConflict < 0 || job.OnConflict > 3) job.OnConflict = 0;
  if (job.NewUnit < puInch || job.NewUnit > puMm) job.NewUnit = puInch;
}

bool LoadSettingsFile(const std::string& fileName, JobSettings& job, StoredUiSettings& ui,
                      std::string* error) {
  SettingsStore store(fileName);
  bool loaded = store.Load(error);
  // A file that was read but has unreadable lines or no header still gives its values below, yet
  // the call answers false.
  if (loaded && !store.Problem().empty()) {
    if (error != nullptr) *error = store.Problem();
    loaded = false;
  }
  // Runs even after a failed Load, which clears the store first, so every field then takes its
  // default.
  ReadStoredSettings(store, job, ui);
  return loaded;
}

TSettingsFileState SettingsFileState(const std::string& fileName, std::string* reason) {
  SettingsStore store(fileName);
  std::string error;
  if (!store.Load(&error)) {
    // Load leaves the error empty only for a file that does not exist.
    if (error.empty()) return TSettingsFileState::Missing;
    if (reason != nullptr) *reason = error;
    return TSettingsFileState::Unreadable;
  }
  // Checked before Problem(), which also reports a missing header, so that case is named
  // NotSettings rather than PartlyRead.
  if (store.NotASettingsFile()) {
    if (reason != nullptr) *reason = store.Problem();
    return TSettingsFileState::NotSettings;
  }
  if (!store.Problem().empty()) {
    if (reason != nullptr) *reason = store.Problem();
    return TSettingsFileState::PartlyRead;
  }
  return TSettingsFileState::Sound;
}

bool SaveSettingsFile(const std::string& fileName, const JobSettings& job,
                      const StoredUiSettings& ui, std::string* error) {
  SettingsStore store(fileName);
  std::string reason;
  // A missing file fails with an empty reason and is not refused: the empty store is filled and a
  // new file is created.
  if (!store.Load(&reason) && !reason.empty()) {
    // A file that exists but cannot be read is never replaced: it may hold what the user
    // wants back once it can be read again.
    if (error != nullptr) *error = "the file cannot be read (" + reason + "); it is left as it is";
    return false;
  }
  if (!store.Problem().empty()) {
    if (error != nullptr) *error = store.Problem() + "; the file is left as it is";
    return false;
  }
  // The store holds the file as just read, so WriteInteger sees which numbers the file already
  // keeps as text.
  WriteStoredSettings(store, job, ui);
  return store.Save(error);
}

}  // namespace quillmere
