// Coverage-guided fuzz target for natjoin-csv's reading and its round trip through natjoin's
// table format. The first bytes of an input choose the run:
//   byte 0: the delimiter, a tab when bit 0 is set, else a comma;
//   byte 1: the bytes of a chunk the records are cut into, 1 + byte;
//   byte 2: columns that another file makes text (bit c for column c), whatever their values.
// The rest is the text of a CSV file. It is read as the driver reads a file (header, chunks,
// survey, types), and must be a table exactly when the independent model (csv_model.h) says it
// is, with the same records; its chunks must survey as the whole text does. Its encoded lines
// then become a natjoin table, printed by the engine and decoded into CSV again, which must
// read back to the same fields, a column typed as an integer column exactly when every value is
// canonical and no other file makes it text. A failed property aborts, so libFuzzer keeps the
// input as a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/chunks.h"
#include "csv/decoder.h"
#include "csv/encoder.h"
#include "csv/encoding.h"
#include "csv/engine.h"
#include "csv/failure.h"
#include "csv/inference.h"
#include "csv/reader.h"
#include "csv_model.h"
#include "runtime/environment.h"
#include "scratch.h"
#include "settings.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "natjoin-csv fuzz property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::abort();
}

constexpr size_t settingBytes = 3;

// The text read as the driver reads a file: its header and the chunks' surveys.
struct readFile {
  fileHeader header;
  std::vector<textChunk> chunks;
  std::vector<chunkSurvey> surveys;
  std::vector<char> allInt;
  size_t rows = 0;
};

// A file cut by quote parity whose chunks meet a quote inside an unquoted field, or a fault, is
// surveyed again as one chunk, as the driver does.
readFile readAsDriver(std::string_view text, char delimiter, size_t chunkBytes) {
  readFile file;
  file.header = readHeader(text, delimiter, "fuzz.csv");
  std::string_view records = text.substr(file.header.bytes);
  file.chunks = cutIntoChunks(records, file.header.nextLine, chunkBytes);
  std::optional<csvError> fault;
  bool doubt = false;
  for (const textChunk& chunk : file.chunks) {
    try {
      file.surveys.push_back(
          surveyChunk(chunk, delimiter, "fuzz.csv", file.header.names.size(), false));
      doubt = doubt || file.surveys.back().bareQuote;
    } catch (const csvError& error) {
      if (!fault) fault = error;
      doubt = true;
    }
  }
  if (doubt && file.chunks.size() > 1 && file.chunks[0].cutByParity) {
    file.chunks = {{records, file.header.nextLine}};
    file.surveys = {
        surveyChunk(file.chunks[0], delimiter, "fuzz.csv", file.header.names.size(), false)};
  } else if (fault) {
    throw *fault;
  }
  file.allInt.assign(file.header.names.size(), 1);
  for (const chunkSurvey& survey : file.surveys) {
    for (size_t column = 0; column < file.allInt.size(); ++column)
      file.allInt[column] = file.allInt[column] && survey.allInt[column];
    file.rows += survey.rows;
  }
  return file;
}

// The CSV that the file's encoded lines give back through natjoin's table and the decoder.
std::string roundTrip(const readFile& file, char delimiter, const std::vector<char>& isInt) {
  encodedTable table;
  table.name = "fuzz";
  for (const std::string& name : file.header.names)
    table.columns.push_back(encoding::encodeName(name));
  table.isInt = isInt;
  std::vector<uint32_t> fields;
  for (uint32_t field = 0; field < isInt.size(); ++field) fields.push_back(field);
  size_t total = 0;
  for (const chunkSurvey& survey : file.surveys) total += encodedSize(survey, fields, isInt);
  std::shared_ptr<char[]> buffer(new char[total + 1]);
  char* end = buffer.get();
  for (const textChunk& chunk : file.chunks)
    end = encodeChunk(chunk, delimiter, fields, isInt, end);
  if (end != buffer.get() + total) fail("the encoded lines are not of their surveyed size");
  table.owner = buffer;
  table.lines = std::string_view(buffer.get(), total);

  static const std::string resultPath = scratch::path("csv.result");
  int result = open(resultPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (result < 0) fail("cannot open a scratch file");
  csvDecoder decoder(isInt, fields, delimiter);
  static const runEnvironment environment = runEnvironment::ofProcess();  // read once
  printJoin({table}, false, csvHeaderRow(file.header.names, delimiter), decoder, result, resultPath,
            sharing{}, environment);
  std::string written;
  scratch::readFile(resultPath, written);
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < settingBytes) return -1;  // no run to choose: libFuzzer tries the empty input
  char delimiter = (data[0] & 1) ? '\t' : ',';
  size_t chunkBytes = 1 + size_t(data[1]);
  std::string_view given(reinterpret_cast<const char*>(data) + settingBytes, size - settingBytes);
  std::optional<std::vector<csvModel::record>> expected = csvModel::readTable(given, delimiter);
  std::string_view text = withoutByteOrderMark(given);

  std::optional<readFile> file, whole;
  std::string fault, wholeFault;
  try {
    file = readAsDriver(text, delimiter, chunkBytes);
  } catch (const csvError& error) {
    fault = error.message;
  }
  try {
    whole = readAsDriver(text, delimiter, SIZE_MAX);
  } catch (const csvError& error) {
    wholeFault = error.message;
  }
  if (fault != wholeFault)
    fail("chunks fail otherwise than the whole text", fault + " | " + wholeFault);
  if (file.has_value() != expected.has_value())
    fail(file ? "read as a table, which the model refuses" : "refused a table", fault);
  if (!file) return 0;
  if (file->header.names != (*expected)[0]) fail("the header differs from the model's");
  if (file->rows + 1 != expected->size() || whole->rows != file->rows)
    fail("the number of records differs from the model's");
  if (whole->allInt != file->allInt) fail("chunks and the whole text infer different types");

  std::vector<char> isInt(file->allInt.size());
  for (size_t column = 0; column < isInt.size(); ++column) {
    bool canonical = true;
    for (size_t row = 1; row < expected->size(); ++row)
      canonical = canonical && csvModel::isCanonicalInt((*expected)[row][column]);
    if (bool(file->allInt[column]) != canonical) fail("a column's type differs from the model's");
    isInt[column] = canonical && !(column < 8 && (data[2] >> column & 1));
  }
  std::string again = roundTrip(*file, delimiter, isInt);
  // Read as records only: a first name may start with the bytes of a byte order mark.
  std::optional<std::vector<csvModel::record>> back = csvModel::read(again, delimiter);
  if (!back || *back != *expected) fail("CSV -> natjoin lines -> CSV changed the fields", again);
  return 0;
}
