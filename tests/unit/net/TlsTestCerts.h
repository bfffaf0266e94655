// TlsTestCerts - a throw-away CA and server certificates made with the
// openssl command when a test runs (nothing secret is kept in the tree).
//
// In `dir`: ca.crt/ca.key (the test CA), server.crt/server.key (issued by it
// for "localhost" and 127.0.0.1), other-ca.crt (a CA that issued nothing).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace qelta::testing_support {

struct TestCerts {
  std::string caFile, otherCaFile, certFile, keyFile;
};

inline bool RunOpenssl(const std::vector<std::string>& args, const std::string& dir) {
  ChildSpec job;
  job.argv = {"openssl"};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.workDir = dir;
  return RunChild(job, 60000).Succeeded();
}

inline TestCerts MakeTestCerts(const std::string& dir) {
  {
    std::ofstream ext(dir + "/ext.cnf");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  }
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes"};
  auto req = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = {"req"};
    a.insert(a.end(), ec.begin(), ec.end());
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  EXPECT_TRUE(RunOpenssl(req({"-x509", "-days", "2", "-subj", "/CN=QELTA Test CA", "-keyout",
                              "ca.key", "-out", "ca.crt"}),
                         dir));
  EXPECT_TRUE(RunOpenssl(req({"-x509", "-days", "2", "-subj", "/CN=Other CA", "-keyout",
                              "other-ca.key", "-out", "other-ca.crt"}),
                         dir));
  EXPECT_TRUE(RunOpenssl(req({"-subj", "/CN=localhost", "-keyout", "server.key", "-out",
                              "server.csr"}),
                         dir));
  EXPECT_TRUE(RunOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                          "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out",
                          "server.crt"},
                         dir));
  return {dir + "/ca.crt", dir + "/other-ca.crt", dir + "/server.crt", dir + "/server.key"};
}

}  // namespace qelta::testing_support
