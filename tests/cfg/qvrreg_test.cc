// The qvrreg tool as a user runs it: set, get, list, delete, import and
// export on either hive and a named machine, errors that name the file and
// line, and stored passwords that are never printed.
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "fixture.h"

namespace {

// Each test runs the built qvrreg binary through a shell, then judges it by its exit status, its
// two captured streams and the hive files it leaves in dir_. Nothing of the registry library is
// called in this process.
class Qvrreg : public RegistryDir {
 protected:
  // Runs qvrreg with args; returns its exit status, stdout in *out and
  // stderr in *err.
  int run(const std::string& args, std::string* out = nullptr, std::string* err = nullptr,
          const std::string& input = "") {
    // The capture files lie beside the hives in dir_, since read_file takes names relative to that
    // directory.
    std::string in = dir_ + "/stdin", o = dir_ + "/stdout", e = dir_ + "/stderr";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the shell opens it.
    std::ofstream(in) << input;
    // args is pasted in unquoted so that the shell splits it into words. A test must therefore put
    // its own single quotes round a path or a backslash.
    std::string cmd = "QVR_REGISTRY='" + dir_ + "' '" + std::string(QVR_TEST_DIST) + "/bin/qvrreg' " +
                      args + " <'" + in + "' >'" + o + "' 2>'" + e + "'";
    int st = system(cmd.c_str());
    if (out) *out = read_file("stdout");
    if (err) *err = read_file("stderr");
    // -1 marks a command that did not exit normally, so it cannot be taken for one of the tool's
    // own exit statuses.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

TEST_F(Qvrreg, SetGetListDelete) {
  std::string out, err;
  ASSERT_EQ(run("set 'Software/Quorvant/SqlHosts/srv1' HOST 127.0.0.1", &out, &err), 0) << err;
  // The slash form above and the backslash form here must reach one key; the list of srv1 further
  // down shows both values together.
  ASSERT_EQ(run("set 'Software\\Quorvant\\SqlHosts\\srv1' SERVICE 9088"), 0);
  // Key path and value name are both spelled in another case than when they were set.
  ASSERT_EQ(run("get software/quorvant/sqlhosts/SRV1 host", &out), 0);
  EXPECT_EQ(out, "127.0.0.1\n");
  // Listing the parent shows the subkey's name in brackets but none of the values inside it.
  ASSERT_EQ(run("list Software/Quorvant/SqlHosts", &out), 0);
  EXPECT_EQ(out, "[srv1]\n");
  ASSERT_EQ(run("list Software/Quorvant/SqlHosts/srv1", &out), 0);
  EXPECT_EQ(out, "HOST = 127.0.0.1\nSERVICE = 9088\n");
  ASSERT_EQ(run("delete Software/Quorvant/SqlHosts/srv1 SERVICE"), 0);
  // The exit status is 1, while the 2 in the message is the registry's own result code.
  EXPECT_EQ(run("get Software/Quorvant/SqlHosts/srv1 SERVICE", &out, &err), 1);
  EXPECT_NE(err.find("not found (2)"), std::string::npos) << err;
  EXPECT_NE(err.find(dir_ + "/HKLM.reg"), std::string::npos) << err;
  // Without a value name the key itself goes, along with srv1 below it, which still holds HOST.
  ASSERT_EQ(run("delete Software/Quorvant/SqlHosts"), 0);
  EXPECT_EQ(run("list Software/Quorvant/SqlHosts", &out, &err), 1);
  EXPECT_EQ(run("delete Software/Nothing/Here x", &out, &err), 1);
  EXPECT_EQ(read_file("HKLM.reg").find("Nothing"), std::string::npos) << "deleting creates nothing";
  // The user hive is separate.
  ASSERT_EQ(run("--hive HKCU set Software/Quorvant/ENVIRONMENT DBDATE DMY4/"), 0);
  EXPECT_NE(read_file("HKCU.reg").find("\"DBDATE\"=\"DMY4/\""), std::string::npos);
  EXPECT_EQ(read_file("HKLM.reg").find("DBDATE"), std::string::npos);
}

TEST_F(Qvrreg, ImportExportAndErrorsNameFileAndLine) {
  std::string hive =
      "Quorvant Registry 1\n[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"h1\"\n"
      "[Software\\Quorvant\\SqlHosts\\g]\n\"PROTOCOL\"=\"group\"\n[Software\\Quorvant\\SqlHosts\\g\\srv1]\n";
  std::ofstream(dir_ + "/in.reg") << hive;
  std::string out, err;
  // The file names g after srv1 and has no section for SqlHosts itself, so the export below cannot
  // be a plain copy of it.
  ASSERT_EQ(run("import '" + dir_ + "/in.reg'", &out, &err), 0) << err;
  ASSERT_EQ(run("export Software/Quorvant/SqlHosts", &out), 0);
  // Keys come out sorted with a blank line before each, and the implied parent SqlHosts gets a
  // section of its own.
  EXPECT_EQ(out,
            "Quorvant Registry 1\n\n[Software\\Quorvant\\SqlHosts]\n\n[Software\\Quorvant\\SqlHosts\\g]\n"
            "\"PROTOCOL\"=\"group\"\n\n[Software\\Quorvant\\SqlHosts\\g\\srv1]\n\n"
            "[Software\\Quorvant\\SqlHosts\\srv1]\n\"HOST\"=\"h1\"\n");
  ASSERT_EQ(run("--machine other import -", &out, &err, hive), 1);
  EXPECT_NE(err.find("unknown machine"), std::string::npos) << err;
  std::ofstream(dir_ + "/bad.reg") << "Quorvant Registry 1\n[a]\n\"A\"=\"ok\"\n\"B\"=unquoted\n";
  EXPECT_EQ(run("import '" + dir_ + "/bad.reg'", &out, &err), 1);
  EXPECT_EQ(err, "qvrreg: " + dir_ + "/bad.reg:4: expected '\"'\n");
  // A broken hive on disk is reported with its line, and left alone.
  std::ofstream(dir_ + "/HKLM.reg") << "Quorvant Registry 1\n[x]\n\"A\"=\"1\n";
  EXPECT_EQ(run("list", &out, &err), 1);
  EXPECT_NE(err.find(dir_ + "/HKLM.reg:3: unterminated quoted text"), std::string::npos) << err;
  // A write has to fail on the broken hive too: starting over from an empty one would replace the
  // user's file with the new value alone.
  EXPECT_EQ(run("set x A 2", &out, &err), 1);
  EXPECT_EQ(read_file("HKLM.reg"), "Quorvant Registry 1\n[x]\n\"A\"=\"1\n");
}

TEST_F(Qvrreg, NamedMachineAndRefusedUserHive) {
  write_hive("machines/db1/HKLM.reg", "[Software\\Quorvant\\SqlHosts\\r1]\n\"HOST\"=\"rh\"\n");
  std::string out, err;
  // The directory is called db1, so the machine name is matched without regard to case.
  ASSERT_EQ(run("--machine DB1 get Software/Quorvant/SqlHosts/r1 HOST", &out, &err), 0) << err;
  EXPECT_EQ(out, "rh\n");
  ASSERT_EQ(run("--machine db1 set Software/Quorvant/SqlHosts/r2 HOST x"), 0);
  EXPECT_NE(read_file("machines/db1/HKLM.reg").find("r2"), std::string::npos);
  // The text is well formed, which leaves the 0666 mode as the reason for the refusal.
  write_hive("HKCU.reg", "[Software]\n", 0666);
  EXPECT_EQ(run("--hive HKCU list", &out, &err), 1);
  EXPECT_NE(err.find("writable by group or others"), std::string::npos) << err;
}

TEST_F(Qvrreg, PasswordsAreNeverShown) {
  write_hive("HKCU.reg",
             "[Software\\Quorvant\\netrc\\h]\n\"USER\"=\"alice\"\n\"PASS\"=\"EP 18  9 10 17  0116 49 50"
             "  0  0  0  0  0  0  0  0  0  0\"\n");
  std::string out, err;
  ASSERT_EQ(run("--hive HKCU list Software/Quorvant/netrc/h", &out, &err), 0);
  EXPECT_EQ(out, "USER = alice\nPASS = (password, not shown)\n");
  // The lower-case name must not slip past the password check, and the error may not quote the
  // stored text either.
  EXPECT_EQ(run("--hive HKCU get Software/Quorvant/netrc/h pass", &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.find("EP"), std::string::npos);
  ASSERT_EQ(run("--hive HKCU export", &out, &err), 0);
  // A plain export drops the whole line, name included, whereas list keeps the name and replaces
  // the text.
  EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
  ASSERT_EQ(run("--hive HKCU export --with-passwords", &out, &err), 0);
  EXPECT_NE(out.find("\"PASS\"=\"EP 18"), std::string::npos) << out;
}

TEST_F(Qvrreg, HelpAndUsage) {
  std::string out, err;
  ASSERT_EQ(run("--help", &out), 0);
  for (const char* word : {"list", "get", "set", "delete", "import", "export", "--machine", "QVR_REGISTRY"})
    EXPECT_NE(out.find(word), std::string::npos) << word;
  EXPECT_EQ(run("", &out, &err), 2);
  EXPECT_EQ(run("frobnicate", &out, &err), 2);
  // A hive name that does not exist exits 1, unlike the usage errors around it, which exit 2.
  EXPECT_EQ(run("--hive HKXX list", &out, &err), 1);
  EXPECT_EQ(run("get onlykey", &out, &err), 2);
}

// A command line that cannot be run says, in one line, what was wrong with
// it, points at --help and exits 2; it does not print the whole help.
TEST_F(Qvrreg, MisuseSaysWhatWasWrong) {
  struct Case {
    const char* args;
    const char* first_line;
  } cases[] = {
      {"frobnicate", "qvrreg: unknown command 'frobnicate'"},
      {"--hive HKCU lsit Software", "qvrreg: unknown command 'lsit'"},
      {"--bogus list", "qvrreg: unknown option --bogus"},
      {"get onlykey", "qvrreg: wrong arguments for get"},
      {"set a b", "qvrreg: wrong arguments for set"},
      {"", "qvrreg: no command given"},
  };
  for (const Case& c : cases) {
    std::string out, err;
    EXPECT_EQ(run(c.args, &out, &err), 2) << c.args;
    EXPECT_EQ(out, "") << c.args;
    // All of stderr is compared, so printing the help after the message would fail here. The hint
    // line is the same in every case and is added here instead of in the table.
    EXPECT_EQ(err, std::string(c.first_line) + "\nTry 'qvrreg --help' for the commands and options.\n")
        << c.args;
  }
}

}  // namespace
