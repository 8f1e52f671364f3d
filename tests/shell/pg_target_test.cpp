#include "shell/pg_target.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "conversion/dump_file.h"
#include "platform/pg_connection.h"
#include "platform/pg_parameters.h"
#include "support/files.h"
#include "support/text.h"
#include "testing/temp_dir.h"

namespace ferrolyte {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::string> Parts(const PgTarget& t) {
  return {t.host, t.port, t.user, t.password, t.dbname, t.sslmode, t.sslrootcert, t.parameters};
}

// What the text does not give stays empty for libpq; the database is the one the run makes.
TEST(PgTargetTest, EachPartGoesToItsKeyAndTheRestToParameters) {
  TempDir dir;
  WriteTextFile(dir.File("pg_service.conf"), "[shopdb]\nhost=db.invalid\ndbname=fromservice\n");
  ScopedEnv file("PGSERVICEFILE", dir.File("pg_service.conf").c_str());
  ScopedEnv service("PGSERVICE", nullptr);
  ScopedEnv database("PGDATABASE", nullptr);
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  } cases[] = {
      {"postgresql://u:p%40w@db.example:6543/x?sslmode=verify-full&sslrootcert=/ca.crt"
       "&connect_timeout=5",
       {"db.example", "6543", "u", "p@w", "x", "verify-full", "/ca.crt", "connect_timeout='5'"}},
      {"postgresql://", {"", "", "", "", "shop", "", "", ""}},
      {"host=a,b port=1,2 dbname=y target_session_attrs=read-write application_name='my run'",
       {"a,b", "1,2", "", "", "y", "", "",
        "application_name='my run' target_session_attrs='read-write'"}},
      {"service=shopdb", {"", "", "", "", "fromservice", "", "", "service='shopdb'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parts(ParsePgTarget(c.text, "shop")), c.parts);
  }
  ScopedEnv named("PGDATABASE", "fromvariable");
  EXPECT_EQ(ParsePgTarget("postgresql://h", "shop").dbname, "fromvariable");
  EXPECT_EQ(ParsePgTarget("service=shopdb", "shop").dbname, "fromservice");
  EXPECT_THROW(ParsePgTarget("service=absent", "shop"), std::invalid_argument);
  EXPECT_THROW(ParsePgTarget("postgresql://h/d?sslmod=require", "shop"), std::invalid_argument);
}

TEST(PgTargetTest, EverySpellingOfThePasswordIsHiddenInTheCommandLine) {
  const std::string secret = "s3cr3t";
  const std::vector<std::vector<std::string>> lines = {
      {"convert", "a.mdb", "--to", "postgresql://u:" + secret + "@h/db"},
      {"convert", "a.mdb", "--to=postgresql://u@h/db?pass%77ord=" + secret},
      {"convert", "a.mdb", "--to", "postgresql://u:x@h/db?password=" + secret},
      {"convert", "a.mdb", "--to", "host=h password=" + secret + " password='" + secret + "'"},
      {"convert", "a.mdb", "--to", "postgresql://u:" + secret + "%zz@h/db"},
      {"convert", "--set", "destinationparameters=password=" + secret, "a.mdb", "--to", "h"},
      {"convert", "a.mdb", "--set=destinationparameters=passfile=/p password=" + secret},
  };
  for (const std::vector<std::string>& line : lines) {
    const std::string shown = Join(HideCommandLinePasswords(line), " ");
    SCOPED_TRACE(shown);
    EXPECT_EQ(shown.find(secret), std::string::npos);
    EXPECT_EQ(shown.find(secret.substr(0, 4)), std::string::npos);
    EXPECT_NE(shown.find("a.mdb"), std::string::npos);
  }
  // Without a password the words stay as they are; the hidden form still names the server.
  const std::vector<std::string> plain = {
      "convert", "a.mdb", "--to", "postgresql://u@h/db", "--set", "tableprefix=password=x"};
  EXPECT_EQ(HideCommandLinePasswords(plain), plain);
  const std::string shown = HideCommandLinePasswords({"--to", "postgresql://u:pw@h/db"})[1];
  EXPECT_EQ(FindPgParameter(ParsePgParameters(shown), "host"), "h");
  EXPECT_EQ(FindPgParameter(ParsePgParameters(shown), "password"), "****");
}

// Where a session arrives: server address, port, database, user and application name.
constexpr char kWhere[] =
    "SELECT concat_ws(' | ', coalesce(host(inet_server_addr()), 'socket'), "
    "current_setting('port'), current_database(), current_user, "
    "current_setting('application_name'))";

TEST(PgTargetTest, TheProgramArrivesWhereLibpqArrives) {
  const char* port = std::getenv("PGPORT");
  if (!port) GTEST_SKIP() << "no PostgreSQL server (PGPORT unset)";
  const std::string host = std::getenv("PGHOST") ? std::getenv("PGHOST") : "localhost";
  // A database of the test's own: a session held in template1 would make every CREATE
  // DATABASE running beside this test fail.
  const std::string other = "ferro_target_" + std::to_string(::getpid());
  auto admin = [&](const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb("dbname=postgres"), &PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), sql.c_str()), &PQclear);
    return PQresultStatus(r.get()) == PGRES_COMMAND_OK;
  };
  admin("DROP DATABASE IF EXISTS " + other);
  ASSERT_TRUE(admin("CREATE DATABASE " + other));
  struct Dropped {
    std::function<void()> drop;
    ~Dropped() { drop(); }
  } dropped{[&] { admin("DROP DATABASE IF EXISTS " + other); }};
  TempDir dir;
  WriteTextFile(dir.File("pg_service.conf"),
                "[ferro]\nhost=" + host + "\nport=" + port + "\ndbname=" + other + "\n");
  ScopedEnv file("PGSERVICEFILE", dir.File("pg_service.conf").c_str());
  ScopedEnv database("PGDATABASE", "postgres");
  const std::string texts[] = {
      "postgresql://",
      "postgresql:///" + other,
      "postgresql://" + host + ":" + port + "/" + other + "?application_name=mine",
      "postgresql:///" + other + "?host=" + host + "&port=" + port + "&sslmode=disable",
      "host=" + host + " port=" + port + " dbname=postgres options='-c work_mem=8MB'",
      "dbname=" + other + " connect_timeout=7",
      "service=ferro",
      "service=ferro dbname=postgres",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::unique_ptr<PGconn, decltype(&PQfinish)> direct(PQconnectdb(text.c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(direct.get()), CONNECTION_OK) << PQerrorMessage(direct.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(direct.get(), kWhere), &PQclear);
    ASSERT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK);
    std::string expected = PQgetvalue(r.get(), 0, 0);
    // Unless the text names the run, the program does.
    if (expected.ends_with(" | ")) expected += "ferrolyte";

    const PgTarget target = ParsePgTarget(text, "not_the_fallback");
    const DictionaryPtr section = Dictionary::Create();
    section->Set("destinationserver", target.host);
    section->Set("destinationport", target.port);
    section->Set("destinationusername", target.user);
    section->Set("destinationpassword", target.password);
    section->Set("destinationsslmode", target.sslmode);
    section->Set("destinationsslrootcert", target.sslrootcert);
    section->Set("destinationparameters", target.parameters);
    PgConnection session(DestinationParameters(*section, target.dbname));
    EXPECT_EQ(session.QueryValue(kWhere), expected);
  }
}

}  // namespace
}  // namespace ferrolyte
