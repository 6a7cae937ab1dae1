// docdb import's inputs: several files and standard input in one transaction, gzip files and
// gzip on standard input inflated as they are read, and every input that is not whole (a gzip
// file cut short or damaged, another packing) refused with its name, storing nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "docdb/commands.h"
#include "support/subprocess.h"

namespace docdb {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// The status starts at -1 and holds what RunDocdb returned once Docdb has filled the result in.
struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the command in this process, with string streams in place of the three standard streams, so
// a test can check the exit status and the exact text. With the default `input`, standard input is
// at its end from the start.
Result Docdb(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  Console console{in, out, err};
  Result result;
  result.status = RunDocdb(args, console);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// `text` as one gzip member, as gzip(1) writes it.
std::string Gzip(const std::string& text) {
  z_stream zlib{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // zlib wrapper.
  EXPECT_EQ(deflateInit2(&zlib, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The buffer must hold the whole result, because deflate is called just once with Z_FINISH and
  // returns Z_STREAM_END only if everything fitted.
  std::string packed(deflateBound(&zlib, text.size()) + 32, '\0');
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zlib.avail_in = static_cast<uInt>(text.size());
  zlib.next_out = reinterpret_cast<Bytef*>(packed.data());
  zlib.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused zero bytes, which would otherwise follow the member as trailing data and
  // spoil the joined file.
  packed.resize(zlib.total_out);
  deflateEnd(&zlib);
  return packed;
}

class ImportInputsTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& contents) {
    WriteFile(dir_.File(name), contents);
    return dir_.File(name);
  }
  std::string Export(const std::string& db) {
    Result exported = Docdb({"export", db, "--documents-only"});
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void;
    // after a failure the caller still gets whatever was printed.
    EXPECT_EQ(exported.status, kExitOk) << exported.err;
    return exported.out;
  }
  // googletest builds a new fixture for each test, so the tests share no files.
  TempDir dir_;
};

TEST_F(ImportInputsTest, SeveralInputsPlainAndGzipAreOneImportInTheirOrder) {
  const std::string db = dir_.File("many.db");
  const std::string plain = File("a.jsonl", "{\"A\": 1}\n{\"A\": 2}\n");
  // Two gzip members joined, as `cat x.gz y.gz` makes them, and a large member that inflates
  // to many times the decoder's block.
  const std::string joined =
      File("b.jsonl.gz", Gzip("{\"B\": \"x\"}\n") + Gzip("{\"B\": \"y\"}\n"));
  std::string many;
  for (int i = 0; i < 40000; ++i) many += "{\"C\": " + std::to_string(i) + "}\n";
  const std::string large = File("c.jsonl.gz", Gzip(many));
  // The "-" stands third among four inputs, so its document must be numbered between those of the
  // files around it: 2 plain, 2 joined, 1 from standard input and 40000 large make 40005.
  Result imported = Docdb({"import", db, plain, joined, "-", large}, "{\"S\": \"stdin\"}\n");
  ASSERT_EQ(imported.status, kExitOk) << imported.err;
  EXPECT_EQ(imported.err, "imported 40005 documents (numbers 1 to 40005) into " + db +
                              ": 40005 new, 0 replaced\n");
  const std::string exported = Export(db);
  EXPECT_TRUE(
      exported.starts_with("{\"$id\": 1, \"A\": 1}\n{\"$id\": 2, \"A\": 2}\n"
                           "{\"$id\": 3, \"B\": \"x\"}\n{\"$id\": 4, \"B\": \"y\"}\n"
                           "{\"$id\": 5, \"S\": \"stdin\"}\n{\"$id\": 6, \"C\": 0}\n"))
      << exported.substr(0, 300);
  // The large file starts at number 6, so the document with C equal to i gets number i + 6, and
  // the last, 39999, gets 40005.
  EXPECT_TRUE(exported.ends_with("{\"$id\": 40005, \"C\": 39999}\n"));

  // Gzip on standard input too.
  Result piped = Docdb({"import", db}, Gzip("{\"$id\": 1, \"A\": \"again\"}\n"));
  // With no input named, import reads standard input. The document carries an $id already in use,
  // so it takes the place of document 1.
  ASSERT_EQ(piped.status, kExitOk) << piped.err;
  EXPECT_TRUE(Export(db).starts_with("{\"$id\": 1, \"A\": \"again\"}\n"));
}

TEST_F(ImportInputsTest, AnInputThatIsNotWholeStopsTheImportAndStoresNothing) {
  const std::string good = File("good.jsonl", "{\"A\": 1}\n");
  // The boolean is on the third line, so the import fails after good documents have been read. The
  // cut case drops 6 bytes of the 8-byte gzip trailer: the compressed data is complete, yet the
  // input must still be refused.
  const std::string packed = Gzip("{\"A\": 2}\n{\"A\": 3}\n{\"A\": true}\n");
  std::string damaged = Gzip("{\"A\": \"a text long enough to have a middle\"}\n");
  // Flips four bits of one byte in the compressed data and keeps the length, so this is damage and
  // not a cut.
  damaged[damaged.size() / 2] ^= 0x55;
  // The xz literal is split after \xFD because the hex escape would otherwise take in the 7 as
  // another digit.
  struct Case {
    std::vector<std::string> inputs;  // after "import DB"; "-" reads `stdin`
    std::string stdin_bytes;
    // Compared as a prefix, so a case may leave out the end of a message, as the damaged one does
    // after its open bracket.
    std::string message;  // after "docdb: "
  } cases[] = {
      {{good, File("bad.gz", packed)},
       "",
       dir_.File("bad.gz") + ": line 3, item \"A\": a boolean is not a value docdb can store"},
      {{good, "-"}, "{\"A\": 1}\n{oops\n", "standard input: line 2: not valid JSON"},
      {{good, File("cut.gz", packed.substr(0, packed.size() - 6))},
       "",
       "cannot read " + dir_.File("cut.gz") + ": the gzip data ends early: the file is cut short"},
      {{File("damaged.gz", damaged)},
       "",
       "cannot read " + dir_.File("damaged.gz") + ": the gzip data is damaged ("},
      {{"-"},
       "\xFD"
       "7zXZ\0\0",
       "cannot read standard input: this is xz data, which docdb "
       "does not unpack; give it the output of xz -dc"},
      {{good, "-", "-"}, "", "standard input (\"-\") can be read only once"},
      {{good, dir_.File("absent.jsonl")},
       "",
       "cannot open " + dir_.File("absent.jsonl") + ": No such file or directory"},
  };
  const std::string existing = dir_.File("existing.db");
  ASSERT_EQ(Docdb({"import", existing, good}).status, kExitOk);
  const std::string before = Export(existing);
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.inputs);
    // Each case runs twice: on a database that doesn't exist yet and on one that already holds a
    // document.
    for (const std::string& db : {dir_.File("new.db"), existing}) {
      std::vector<std::string> args = {"import", db};
      args.insert(args.end(), c.inputs.begin(), c.inputs.end());
      Result refused = Docdb(args, c.stdin_bytes);
      EXPECT_EQ(refused.status, kExitRefused) << what;
      EXPECT_TRUE(refused.err.starts_with("docdb: " + c.message)) << what << ": " << refused.err;
    }
    // This also keeps the cases independent: they share the name new.db, and a file left behind
    // would give the next case an existing database.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("new.db"))) << what;
    EXPECT_EQ(Export(existing), before) << what;
  }
}

}  // namespace
}  // namespace docdb
