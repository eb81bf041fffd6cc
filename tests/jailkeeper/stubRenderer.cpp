/*
 * A stand-in renderer program for the daemon's end-to-end tests.
 *
 * With "--outputFeatures" it prints a capability text ($JK_STUB_CAPS_BYTES
 * bytes of 'c' when set, its identity line when $JK_STUB_CAPS_IDENTITY is). Otherwise it writes what it was started with to
 * $JK_STUB_DIR/launch-<region>.txt (argument vector, identity, pid and the
 * kind of its --tarnHandle descriptor, its open descriptors) and exits with status 40 + region;
 * for region 13 it ends by SIGTERM, for region 21 it stays until killed.
 */
#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <vector>
#include <sys/prctl.h>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

/* "uid=... gid=... groups=... suid=... sgid=... nnp=..." of this process. */
static std::string
Identity()
{
   uid_t ruid, euid, suid;
   gid_t rgid, egid, sgid;
   getresuid(&ruid, &euid, &suid);
   getresgid(&rgid, &egid, &sgid);
   char line[256];
   snprintf(line, sizeof line, "uid=%d gid=%d groups=%d suid=%d sgid=%d nnp=%d", (int)ruid,
            (int)rgid, getgroups(0, nullptr), (int)suid, (int)sgid,
            prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
   return line;
}

int
main(int argc, char **argv)
{
   int region = -1;
   int fd = -1;
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--outputFeatures") == 0) {
         const char *bytes = getenv("JK_STUB_CAPS_BYTES");
         if (bytes != nullptr) {
            std::string text((size_t)atoi(bytes), 'c');
            fputs(text.c_str(), stdout);
         } else if (getenv("JK_STUB_CAPS_IDENTITY") != nullptr) {
            fputs((Identity() + "\n").c_str(), stdout);
         } else {
            fputs("stub 1\nlevel 10\n", stdout);
         }
         return 0;
      }
      if (strcmp(argv[i], "--region") == 0 && i + 1 < argc) {
         region = atoi(argv[i + 1]);
      }
      if (strcmp(argv[i], "--tarnHandle") == 0 && i + 1 < argc) {
         fd = atoi(argv[i + 1]);
      }
   }
   const char *dir = getenv("JK_STUB_DIR");
   if (dir == nullptr || region < 0) {
      return 2;
   }
   std::string text;
   for (int i = 0; i < argc; i++) {
      text += std::string("arg=") + argv[i] + "\n";
   }
   struct stat st;
   const char *kind = fstat(fd, &st) != 0 ? "bad"
                      : S_ISSOCK(st.st_mode) ? "socket"
                      : S_ISCHR(st.st_mode)  ? "char"
                                             : "other";
   std::string fds;
   if (DIR *d = opendir("/proc/self/fd")) {
      std::vector<int> open;
      while (struct dirent *e = readdir(d)) {
         if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d)) {
            open.push_back(atoi(e->d_name));
         }
      }
      closedir(d);
      std::sort(open.begin(), open.end());
      for (int n : open) {
         fds += (fds.empty() ? "" : ",") + std::to_string(n);
      }
   }
   char line[128];
   snprintf(line, sizeof line, " pid=%d fd=%s fds=", (int)getpid(), kind);
   text += Identity() + line + fds + "\n";
   std::string path = std::string(dir) + "/launch-" + std::to_string(region) + ".txt";
   std::string tmp = path + ".tmp";
   FILE *f = fopen(tmp.c_str(), "w");
   if (f == nullptr) {
      return 3;
   }
   fputs(text.c_str(), f);
   fclose(f);
   rename(tmp.c_str(), path.c_str());
   if (region == 13) {
      kill(getpid(), SIGTERM);
      pause();
   }
   while (region == 21) {
      pause();
   }
   return 40 + region % 100;
}
