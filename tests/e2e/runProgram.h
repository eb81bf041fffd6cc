/*
 * Runs one of the renderer programs of the build as a child process in a
 * fresh temporary working directory and collects what it printed.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace e2e {

struct ProgramResult {
   int status = -1;        /* exit status, or 128 + signal */
   std::string out;
   std::string err;
   std::string workDir;

   std::string File(const std::string &name) const
   {
      std::ifstream f(workDir + "/" + name);
      std::stringstream ss;
      ss << f.rdbuf();
      return ss.str();
   }
};

inline std::string BinDir()
{
   const char *dir = getenv("RJ_BIN_DIR");
   return dir != nullptr ? dir : "./bin";
}

inline std::string ReadAll(int fd)
{
   std::string s;
   char buf[4096];
   ssize_t n;
   while ((n = read(fd, buf, sizeof buf)) > 0) {
      s.append(buf, (size_t)n);
   }
   close(fd);
   return s;
}

/* Runs BinDir()/program with args; the working directory is a new temp dir. */
inline ProgramResult RunProgram(const std::string &program, const std::vector<std::string> &args)
{
   ProgramResult r;
   char tmpl[] = "/tmp/rj-e2e-XXXXXX";
   r.workDir = mkdtemp(tmpl);
   std::string outPath = r.workDir + "/.stdout";
   std::string errPath = r.workDir + "/.stderr";
   std::string path = BinDir() + "/" + program;

   pid_t pid = fork();
   if (pid == 0) {
      if (chdir(r.workDir.c_str()) != 0) {
         _exit(120);
      }
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(path.c_str()));
      for (const std::string &a : args) {
         argv.push_back(const_cast<char *>(a.c_str()));
      }
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(121);
   }
   int status = 0;
   waitpid(pid, &status, 0);
   r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
   r.out = ReadAll(open(outPath.c_str(), O_RDONLY));
   r.err = ReadAll(open(errPath.c_str(), O_RDONLY));
   return r;
}

/* Position of needle in hay at or after from; npos when absent. */
inline size_t FindAfter(const std::string &hay, const std::string &needle, size_t from = 0)
{
   return from == std::string::npos ? std::string::npos : hay.find(needle, from);
}

/* Expects every line to appear in text, each after the one before. */
inline void ExpectInOrder(const std::string &text, std::initializer_list<const char *> lines)
{
   size_t at = 0;
   for (const char *line : lines) {
      size_t found = FindAfter(text, line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << text;
      if (found != std::string::npos) {
         at = found;
      }
   }
}

} // namespace e2e
