// Runs a program under a file-size limit, the way a full disk meets a
// writer halfway through a file:   file_limit BYTES PROGRAM [ARGS...]
// Sets RLIMIT_FSIZE to BYTES, then executes the program in its place (its
// descriptors and environment are kept).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_limit BYTES PROGRAM [ARGS...]\n");
    return 2;
  }
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = std::strtoull(argv[1], nullptr, 10);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::perror("file_limit: setrlimit");
    return 2;
  }
  execv(argv[2], argv + 2);
  std::perror("file_limit: exec");
  return 2;
}
