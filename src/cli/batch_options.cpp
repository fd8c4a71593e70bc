/*
 * Turns the command line's job options into JobSettings. ApplyCliJobOptions applies the size
 * options, then the output options, then each --set NAME=VALUE in order, so a --set can override a
 * friendly option. It ends by correcting the stored values and checking the file-name parts. Each
 * step writes only what its options give and returns an error text at the first bad value, so
 * changes made before that value stay in the settings. --set goes through kJobValues, a table of
 * member pointers with allowed ranges, so every listed setting can be set by name with the same
 * parsing and range checks.
 */
#include "cli/batch_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <variant>

#include "cli/resize_geometry.h"
#include "job/also_sizes.h"
#include "job/job_tables.h"
#include "job/metadata_policy.h"
#include "job/output_naming.h"
#include "settings/job_settings_store.h"

namespace quillmere {

namespace {

using TField = std::variant<int32_t JobSettings::*, bool JobSettings::*, float JobSettings::*,
                            std::string JobSettings::*>;

// One row of the --set table: the stored name, the member it writes, and for numbers the allowed
// range, which has infinite bounds unless given.
struct TJobValue {
  std::string_view Name;
  TField Field;
  // The values the setting takes, as the friendly options and the window's controls allow
  // them; a number outside is refused like a bad option value.
  double Min = -HUGE_VAL;
  double Max = HUGE_VAL;
};

constexpr char kKeepWords[] =
    "all, none, safe, or a list of exif, gps, iptc, xmp, icc, comments, thumbnail, makernotes";

// The highest index of a list: 4 items give 3.
constexpr double Last(size_t itemCount) {
  return static_cast<double>(itemCount) - 1;
}

// The stored job settings in the store's order. A test checks this list against the
// names the settings store writes, so the two cannot drift apart.
const TJobValue kJobValues[] = {
    {"SizeMode", &JobSettings::SizeMode, 1, 3},
    {"NewWidth", &JobSettings::NewWidth, 0},
    {"NewHeight", &JobSettings::NewHeight, 0},
    {"NewWidthPer", &JobSettings::NewWidthPer, 0},
    {"NewHeightPer", &JobSettings::NewHeightPer, 0},
    {"NewWidthAct", &JobSettings::NewWidthAct, 0},
    {"NewHeightAct", &JobSettings::NewHeightAct, 0},
    {"NewRes", &JobSettings::NewRes, 1},
    {"NewUnit", &JobSettings::NewUnit, 0, Last(kUnitItems.size())},
    {"NewUse", &JobSettings::NewUse, 0, Last(kUseItems.size())},
    {"NewDetect", &JobSettings::NewDetect},
    {"NotResize", &JobSettings::NotResize},
    {"RemoveExif", &JobSettings::RemoveExif},
    {"ZoomFilter", &JobSettings::ZoomFilter, 0, Last(kFilterItems.size())},
    {"NewAspect", &JobSettings::NewAspect, 0, Last(kAspectItems.size())},
    {"JpegCompr", &JobSettings::JpegCompr, 1, 2},
    {"JpegQual", &JobSettings::JpegQual, 1, 100},
    {"JpegSize", &JobSettings::JpegSize, 1},
    {"ResCond", &JobSettings::ResCond, 0, Last(kConditionItems.size())},
    {"CondWidth", &JobSettings::CondWidth},
    {"CondHeight", &JobSettings::CondHeight},
    {"SaveAnyCase", &JobSettings::SaveAnyCase},
    {"Extension", &JobSettings::Extension},
    {"Path", &JobSettings::Path},
    {"UseSourceFolder", &JobSettings::UseSourceFolder},
    {"RenameFiles", &JobSettings::RenameFiles},
    {"FilePrefix", &JobSettings::FilePrefix},
    {"FileSuffix", &JobSettings::FileSuffix},
    {"ChildFolder", &JobSettings::ChildFolder},
    {"ChildFolderName", &JobSettings::ChildFolderName},
    {"JPG_CS", &JobSettings::JPG_CS, 0, Last(kJpegColorSpaceItems.size())},
    {"JPG_Sm", &JobSettings::JPG_Sm, 0, 100},
    {"JPG_EAO", &JobSettings::JPG_EAO},
    {"JPG_Huf", &JobSettings::JPG_Huf},
    {"JPG_Progr", &JobSettings::JPG_Progr},
    {"BMP_Compr", &JobSettings::BMP_Compr},
    {"JP2_CS", &JobSettings::JP2_CS, 0, Last(kJp2ColorSpaceItems.size())},
    {"JP2_Rate", &JobSettings::JP2_Rate, 0, 1},
    {"PCX_Compr", &JobSettings::PCX_Compr},
    {"TIFF_Compr", &JobSettings::TIFF_Compr, 0, Last(kTiffCompressionItems.size())},
    {"PNG_Compr", &JobSettings::PNG_Compr, 0, 9},
    {"PNG_Inter", &JobSettings::PNG_Inter},
    {"PNG_Filter", &JobSettings::PNG_Filter, 0, Last(kPngFilterItems.size())},
    {"PNG_Colors", &JobSettings::PNG_Colors},
    {"TGA_Compr", &JobSettings::TGA_Compr},
    {"WEBP_Qual", &JobSettings::WEBP_Qual, 0, 100},
    {"WEBP_Lossless", &JobSettings::WEBP_Lossless},
    {"WEBP_Effort", &JobSettings::WEBP_Effort, 0, 6},
    {"AVIF_Qual", &JobSettings::AVIF_Qual, 0, 100},
    {"AVIF_Lossless", &JobSettings::AVIF_Lossless},
    {"AVIF_Depth", &JobSettings::AVIF_Depth, 0, Last(kHeifDepthItems.size())},
    {"AVIF_Chroma", &JobSettings::AVIF_Chroma, 0, Last(kHeifChromaItems.size())},
    {"AVIF_Speed", &JobSettings::AVIF_Speed, 0, 9},
    {"HEIC_Qual", &JobSettings::HEIC_Qual, 0, 100},
    {"HEIC_Lossless", &JobSettings::HEIC_Lossless},
    {"HEIC_Depth", &JobSettings::HEIC_Depth, 0, Last(kHeifDepthItems.size())},
    {"HEIC_Chroma", &JobSettings::HEIC_Chroma, 0, Last(kHeifChromaItems.size())},
    {"HEIC_Speed", &JobSettings::HEIC_Speed, 0, Last(kHeicSpeedItems.size())},
    {"JXL_Qual", &JobSettings::JXL_Qual, 1, 100},
    {"JXL_Lossless", &JobSettings::JXL_Lossless},
    {"JXL_Effort", &JobSettings::JXL_Effort, 1, 9},
    {"JXL_Recompress", &JobSettings::JXL_Recompress},
    {"RAW_HalfSize", &JobSettings::RAW_HalfSize},
    {"RAW_Preview", &JobSettings::RAW_Preview},
    {"JPG_Fast", &JobSettings::JPG_Fast},
    {"UseAllCores", &JobSettings::UseAllCores},
    {"NewArea", &JobSettings::NewArea, 0},
    {"NameTemplate", &JobSettings::NameTemplate},
    {"OnConflict", &JobSettings::OnConflict, 0, 3},
    {"SkipExisting", &JobSettings::SkipExisting},
    {"KeepDates", &JobSettings::KeepDates},
    {"MirrorTree", &JobSettings::MirrorTree},
    {"AlsoSizes", &JobSettings::AlsoSizes},
    {"ToSRGB", &JobSettings::ToSRGB},
    {"KeepMeta", &JobSettings::KeepMeta},
    {"Sharpen", &JobSettings::Sharpen},
    {"ProcessCompletedSound", &JobSettings::ProcessCompletedSound},
};

// Describes the range for an error message: Min 0 with no Max gives "0 or more"; Min 1 and Max 100
// gives "1 to 100".
std::string RangeText(const TJobValue& v) {
  const auto number = [](double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return std::string(text);
  };
  if (v.Max == HUGE_VAL) return number(v.Min) + " or more";
  return number(v.Min) + " to " + number(v.Max);
}

// Only ASCII letters are lowered; every other byte, UTF-8 included, stays as it is.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

std::optional<int32_t> Integer(std::string_view text) {
  // ParseInt32 gives the fallback for anything that is not an integer; two fallbacks tell
  // a failure apart from a number equal to one of them.
  const int32_t a = ParseInt32(text, 0);
  // For example, "42" gives 42 with either fallback, while "4x" gives 0 and 1 and is refused.
  if (a != ParseInt32(text, 1)) return std::nullopt;
  return a;
}

std::optional<float> Float(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading spaces or "+" and must use up the whole text, so " 2" and "2cm"
  // are refused.
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  const float narrowed = static_cast<float>(value);
  // A double beyond float's range, such as 1e300, becomes infinite when narrowed and is refused.
  if (!std::isfinite(narrowed)) return std::nullopt;
  return narrowed;
}

std::optional<bool> Boolean(std::string_view text) {
  const std::string t = Lower(text);
  // The words are matched in any letter case, so "Yes" and "OFF" count too.
  if (t == "1" || t == "true" || t == "yes" || t == "on") return true;
  if (t == "0" || t == "false" || t == "no" || t == "off") return false;
  return std::nullopt;
}

// "W" or "WxH" (either letter case of the x); `second` is empty for the one-part form.
bool SplitPair(std::string_view text, std::string_view& first, std::string_view& second) {
  // "640" gives "640" and an empty second part; "640x480" gives both parts; "x480" and "640x" are
  // refused.
  const size_t x = text.find_first_of("xX");
  first = text.substr(0, x);
  second = x == std::string_view::npos ? std::string_view() : text.substr(x + 1);
  return !first.empty() && (x == std::string_view::npos || !second.empty());
}

// The index of the item whose text (or, for "Name (note)" items, first word) equals `text`.
int32_t ItemIndex(std::span<const std::string_view> items, std::string_view text) {
  for (size_t i = 0; i < items.size(); ++i) {
    std::string_view item = items[i];
    // For "Name (note)" items the first word is compared, and the whole text as well.
    if (const size_t space = item.find(' '); space != std::string_view::npos)
      item = item.substr(0, space);
    if (EqualNoCase(item, text) || EqualNoCase(items[i], text)) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string Bad(std::string_view option, std::string_view value, std::string_view expected) {
  return "invalid value \"" + std::string(value) + "\" for " + std::string(option) + ": " +
         std::string(expected);
}

// Checks the combinations first, then applies each option in turn: resize geometry, pixel sides,
// percent, print size, then unit, dpi, use, filter and aspect.
std::string ApplySize(const TCliJobOptions& o, JobSettings& job) {
  // Each size form counts once (-W and -H together are one), so at most one form may be given.
  const int modes =
      (o.Width || o.Height ? 1 : 0) + (o.Percent ? 1 : 0) + (o.Print ? 1 : 0) + (o.Resize ? 1 : 0);
  if (modes > 1) return "choose one of --resize, -W/-H, --percent and --print";
  if (o.Resize && o.Use) return "--resize says which sides rule: leave out --use";
  if (o.Resize && o.Aspect) return "--resize gives the box: leave out --aspect";
  if (o.Resize) {
    if (std::string error = ApplyResizeGeometry(*o.Resize, job); !error.empty()) return error;
  } else if (o.Width || o.Height || o.Percent || o.Print) {
    // Another size given replaces a stored pixel count.
    job.NewArea = 0;
  }
  if (o.Width || o.Height) {
    if (o.Width && *o.Width < 0) return Bad("--width", std::to_string(*o.Width), "0 or more");
    if (o.Height && *o.Height < 0) return Bad("--height", std::to_string(*o.Height), "0 or more");
    job.SizeMode = smPixels;
    if (o.Width) job.NewWidth = *o.Width;
    if (o.Height) job.NewHeight = *o.Height;
    // With AspectW 3, AspectH 2 and only --width 600, NewHeight becomes nearbyint(600 * 2 / 3) =
    // 400; giving both sides or --aspect skips this.
    if (job.NewAspect != 0 && !o.Aspect && !(o.Width && o.Height)) {
      // An aspect ratio chosen in the stored settings stays chosen: as the window's aspect
      // link does, the other side follows the one given, and the stored use mode stays.
      const double aw = job.AspectW, ah = job.AspectH;
      if (o.Width)
        job.NewHeight = static_cast<int32_t>(std::nearbyint(job.NewWidth * ah / aw));
      else
        job.NewWidth = static_cast<int32_t>(std::nearbyint(job.NewHeight * aw / ah));
    } else {
      // One side given alone rules, the other follows the picture.
      if (!o.Use && !o.Height) job.NewUse = umWidth;
      if (!o.Use && !o.Width) job.NewUse = umHeight;
    }
  }
  if (o.Percent) {
    std::string_view w, h;
    // One number sets both sides: "50" gives 50 and 50, while "50x25" gives 50 and 25.
    const auto pw = SplitPair(*o.Percent, w, h) ? Integer(w) : std::nullopt;
    const auto ph = h.empty() ? pw : Integer(h);
    if (!pw || !ph || *pw < 0 || *ph < 0)
      return Bad("--percent", *o.Percent, "W or WxH in percent");
    job.SizeMode = smPercent;
    job.NewWidthPer = *pw;
    job.NewHeightPer = *ph;
  }
  if (o.Print) {
    std::string_view w, h;
    // The print form needs both sides: "10" alone is refused, and "10x15" gives 10 and 15 in the
    // unit.
    const auto pw = SplitPair(*o.Print, w, h) && !h.empty() ? Float(w) : std::nullopt;
    const auto ph = pw ? Float(h) : std::nullopt;
    if (!pw || !ph || *pw < 0 || *ph < 0) return Bad("--print", *o.Print, "WxH in the unit");
    job.SizeMode = smPrintSize;
    job.NewWidthAct = *pw;
    job.NewHeightAct = *ph;
  }
  if (o.Unit) {
    const int32_t unit = ItemIndex(kUnitItems, *o.Unit);
    if (unit < 0) return Bad("--unit", *o.Unit, "inch, cm or mm");
    job.NewUnit = unit;
  }
  if (o.Dpi) {
    if (*o.Dpi < 1) return Bad("--dpi", std::to_string(*o.Dpi), "1 or more");
    job.NewRes = *o.Dpi;
  }
  if (o.Use) {
    // The word's index in this list is the NewUse value stored.
    static constexpr std::string_view kUses[] = {"both", "width", "height", "fit"};
    const int32_t use = ItemIndex(kUses, *o.Use);
    if (use < 0) return Bad("--use", *o.Use, "width, height, both or fit");
    job.NewUse = use;
  }
  if (o.Filter) {
    int32_t filter = ItemIndex(kFilterItems, *o.Filter);
    // A filter name is tried first, then an index into kFilterItems.
    if (filter < 0) {
      const auto index = Integer(*o.Filter);
      if (index && *index >= 0 && static_cast<size_t>(*index) < kFilterItems.size())
        filter = *index;
    }
    if (filter < 0) return Bad("--filter", *o.Filter, "a filter name or its index 0 to 11");
    job.ZoomFilter = filter;
  }
  if (o.Aspect) {
    const int32_t aspect = ItemIndex(kAspectItems, *o.Aspect);
    if (aspect < 0)
      return Bad("--aspect", *o.Aspect, "original, 1x1, 2x3, 3x2, 3x4, 4x3, 4x5, 5x4 or 16x9");
    SetAspect(job, aspect, kAspectItems[static_cast<size_t>(aspect)]);
    // Index 0 is the original ratio and leaves the box as it is.
    if (aspect != 0) {
      // As the window's aspect link does: the box takes the chosen ratio, led by the side
      // that was given (the width when both or neither were).
      const double aw = job.AspectW, ah = job.AspectH;
      if (o.Height && !o.Width)
        job.NewWidth = static_cast<int32_t>(std::nearbyint(job.NewHeight * aw / ah));
      else
        job.NewHeight = static_cast<int32_t>(std::nearbyint(job.NewWidth * ah / aw));
      // The print height always follows the print width at the ratio: width 10 with AspectW 3 and
      // AspectH 2 gives about 6.667.
      job.NewHeightAct = static_cast<float>(job.NewWidthAct * ah / aw);
    }
  }
  return {};
}

// The format is applied before the quality, so --format avif --quality 60 sets AVIF_Qual rather
// than JpegQual.
std::string ApplyOutput(const TCliJobOptions& o, JobSettings& job) {
  if (o.Format) {
    // The format is accepted only when its index maps back to the same extension in lower case, so
    // Extension always holds that lower-case form.
    const std::string ext = ExtensionOf(FormatIndexOf(*o.Format));
    if (ext != Lower(*o.Format)) return Bad("--format", *o.Format, "an output format extension");
    job.Extension = ext;
  }
  if (o.Quality && o.TargetSize) return "choose one of --quality and --target-size";
  if (o.Quality) {
    if (*o.Quality < 1 || *o.Quality > 100)
      return Bad("--quality", std::to_string(*o.Quality), "1 to 100");
    // 1 selects quality and 2 the target size; the two options were refused together just above.
    job.JpegCompr = 1;
    // The quality of the lossy output chosen; JPEG's for every other format.
    if (job.Extension == "avif")
      job.AVIF_Qual = *o.Quality;
    else if (job.Extension == "heic")
      job.HEIC_Qual = *o.Quality;
    else
      job.JpegQual = *o.Quality;
  }
  if (o.TargetSize) {
    if (*o.TargetSize < 1) return Bad("--target-size", std::to_string(*o.TargetSize), "1 or more");
    job.JpegCompr = 2;
    job.JpegSize = *o.TargetSize;
  }
  if (o.If) {
    static constexpr std::string_view kConditions[] = {
        "all", "larger", "smaller", "landscape", "portrait", "equal", "not-equal"};
    const int32_t condition = ItemIndex(kConditions, *o.If);
    if (condition < 0)
      return Bad("--if", *o.If, "all, larger, smaller, landscape, portrait, equal or not-equal");
    job.ResCond = condition;
  }
  if (o.IfSize) {
    std::string_view w, h;
    const auto cw = SplitPair(*o.IfSize, w, h) && !h.empty() ? Integer(w) : std::nullopt;
    const auto ch = cw ? Integer(h) : std::nullopt;
    if (!cw || !ch) return Bad("--if-size", *o.IfSize, "WxH in pixels");
    job.CondWidth = *cw;
    job.CondHeight = *ch;
  }
  // These flags can only switch a setting on; leaving one out keeps the value it starts from.
  if (o.SkipOthers) job.SaveAnyCase = false;
  if (o.DetectOrientation) job.NewDetect = true;
  if (o.NoEnlarge) job.NotResize = true;
  if (o.StripMetadata) job.RemoveExif = true;
  if (o.AutoOrient) job.JPG_EAO = true;
  if (o.Fast) job.JPG_Fast = true;
  if (o.ToSRGB) job.ToSRGB = true;
  if (o.Sharpen) job.Sharpen = true;
  if (o.Keep) {
    if (!ParseMetadataKeep(*o.Keep)) return Bad("--keep", *o.Keep, kKeepWords);
    job.KeepMeta = *o.Keep;
  }
  if (o.Output && (o.SameFolder || o.ChildFolder))
    return "choose one of --output and --same-folder/--child-folder";
  // --output also turns off writing next to the sources.
  if (o.Output) {
    job.Path = *o.Output;
    job.UseSourceFolder = false;
  }
  if (o.SameFolder || o.ChildFolder) {
    job.UseSourceFolder = true;
    // --same-folder alone turns the child folder off, and --child-folder turns it on with its
    // name.
    job.ChildFolder = o.ChildFolder.has_value();
    if (o.ChildFolder) job.ChildFolderName = *o.ChildFolder;
  }
  // A prefix or a suffix switches renaming on.
  if (o.Prefix || o.Suffix) job.RenameFiles = true;
  if (o.Prefix) job.FilePrefix = *o.Prefix;
  if (o.Suffix) job.FileSuffix = *o.Suffix;
  if (o.Name) job.NameTemplate = *o.Name;
  if (o.OnConflict) {
    static constexpr std::string_view kPolicies[] = {"ask", "overwrite", "skip", "rename"};
    const int32_t policy = ItemIndex(kPolicies, *o.OnConflict);
    if (policy < 0) return Bad("--on-conflict", *o.OnConflict, "ask, overwrite, skip or rename");
    job.OnConflict = policy;
  }
  if (o.SkipExisting) job.SkipExisting = true;
  if (o.KeepDates) job.KeepDates = true;
  if (o.Mirror) job.MirrorTree = true;
  // Each --also value is parsed on its own so its error names it; then the list is written as text
  // and checked as a whole.
  if (!o.Also.empty()) {
    std::vector<TAlsoSize> sizes;
    for (const std::string& value : o.Also) {
      TAlsoSize size;
      if (std::string error; !ParseAlsoSize(value, size, error)) return Bad("--also", value, error);
      sizes.push_back(size);
    }
    job.AlsoSizes = AlsoSizesText(sizes);
    if (std::string error = AlsoSizesError(job.AlsoSizes); !error.empty()) return error;
  }
  return {};
}

}  // namespace

// The table's names in table order.
std::vector<std::string_view> JobValueNames() {
  std::vector<std::string_view> names;
  for (const TJobValue& v : kJobValues) names.push_back(v.Name);
  return names;
}

std::string SetJobValue(JobSettings& job, std::string_view name, std::string_view value) {
  for (const TJobValue& v : kJobValues) {
    // The name is matched in any letter case; messages use the table's spelling.
    if (!EqualNoCase(v.Name, name)) continue;
    const std::string option = "--set " + std::string(v.Name);
    const auto inRange = [&v](double x) { return x >= v.Min && x <= v.Max; };
    // The variant's alternative picks the parsing: integer, 1/0 word, decimal number or plain
    // text.
    if (const auto* field = std::get_if<int32_t JobSettings::*>(&v.Field)) {
      const auto parsed = Integer(value);
      if (!parsed) return Bad(option, value, "an integer");
      if (!inRange(*parsed)) return Bad(option, value, RangeText(v));
      job.*(*field) = *parsed;
      // Setting NewAspect also sets the ratio from the item's text; the range check above keeps
      // the index inside kAspectItems.
      if (v.Name == "NewAspect") SetAspect(job, *parsed, ItemText(kAspectItems, *parsed));
    } else if (const auto* flag = std::get_if<bool JobSettings::*>(&v.Field)) {
      const auto parsed = Boolean(value);
      if (!parsed) return Bad(option, value, "1 or 0");
      job.*(*flag) = *parsed;
    } else if (const auto* real = std::get_if<float JobSettings::*>(&v.Field)) {
      const auto parsed = Float(value);
      if (!parsed) return Bad(option, value, "a decimal number");
      if (!inRange(*parsed)) return Bad(option, value, RangeText(v));
      job.*(*real) = *parsed;
    } else {
      const auto* text = std::get_if<std::string JobSettings::*>(&v.Field);
      if (v.Name == "Extension" && ExtensionOf(FormatIndexOf(value)) != Lower(value))
        return Bad(option, value, "an output format extension");
      // PNG_Colors must match one item exactly, letter case included.
      if (v.Name == "PNG_Colors" &&
          std::find(kPngColorsItems.begin(), kPngColorsItems.end(), value) == kPngColorsItems.end())
        return Bad(option, value, "B/W, 256, 16M or Auto");
      if (v.Name == "KeepMeta" && !ParseMetadataKeep(value)) return Bad(option, value, kKeepWords);
      if (v.Name == "AlsoSizes")
        if (std::string error = AlsoSizesError(value); !error.empty()) return error;
      // Extension is stored in lower case, other texts as given.
      job.*(*text) = v.Name == "Extension" ? Lower(value) : std::string(value);
    }
    return {};
  }
  return "unknown setting \"" + std::string(name) + "\" for --set";
}

std::string ApplyCliJobOptions(const TCliJobOptions& options, JobSettings& job) {
  if (std::string error = ApplySize(options, job); !error.empty()) return error;
  if (std::string error = ApplyOutput(options, job); !error.empty()) return error;
  for (const std::string& assignment : options.Sets) {
    const size_t equals = assignment.find('=');
    // A missing "=" or an empty name is refused; an empty value is passed on, so "FilePrefix="
    // clears the prefix.
    if (equals == std::string::npos || equals == 0)
      return "invalid --set \"" + assignment + "\": use NAME=VALUE";
    if (std::string error = SetJobValue(job, std::string_view(assignment).substr(0, equals),
                                        std::string_view(assignment).substr(equals + 1));
        !error.empty())
      return error;
  }
  // Corrects the combined settings after every change, then checks the file-name parts; an empty
  // text means success.
  CorrectStoredValues(job);
  return FileNamePartsError(job);
}

}  // namespace quillmere
