/* Loaded into a short-lived process with LD_PRELOAD, this leaves JACK's metadata database as
 * a JACK client killed at the wrong moment leaves it: the process opens a JACK client, and the
 * first time it holds a mutex that lives in the database's shared region it kills itself, so
 * the mutex stays locked with nobody left to unlock it. Every later client open in the same
 * /dev/shm then waits for good. Test tool only: the tests run it in a mount namespace of its
 * own, with a private /dev/shm, so no other JACK user of the machine is touched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Whether `p` lies in a mapping of one of the database's region files. */
static int in_database_region(const void* p) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return 0;
  char line[1024];
  const unsigned long at = (unsigned long)p;
  int hit = 0;
  while (fgets(line, sizeof line, maps) != NULL) {
    unsigned long low = 0, high = 0;
    if (sscanf(line, "%lx-%lx", &low, &high) != 2 || at < low || at >= high) continue;
    hit = strstr(line, "/jack_db-") != NULL;
    break;
  }
  fclose(maps);
  return hit;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  static int (*real_lock)(pthread_mutex_t*) = NULL;
  if (real_lock == NULL) real_lock = (int (*)(pthread_mutex_t*))dlsym(RTLD_NEXT, "pthread_mutex_lock");
  const int result = real_lock(mutex);
  if (result == 0 && in_database_region(mutex)) kill(getpid(), SIGKILL);
  return result;
}

__attribute__((constructor)) static void open_a_client(void) {
  jack_status_t status;
  jack_client_t* client = jack_client_open("tmx-die-in-lock", JackNoStartServer, &status);
  if (client != NULL) jack_client_close(client);
  /* Reached only when the database was never locked: the caller finds no stale lock then. */
  _exit(3);
}
