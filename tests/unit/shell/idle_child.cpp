// A stand-in program for process-list tests: says it runs with one line on standard output, then
// waits to be killed, or dies with the process that started it. Tests copy it under the names
// and into the folders they need.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

int main() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 1;
  for (;;) pause();
}
