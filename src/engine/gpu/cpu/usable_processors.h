// usable_processors - how many processors this process may run on: the set the system lets it use (its
// affinity: taskset, a container's or a cgroup's processor set, a job object), not how many the machine
// has.
//
// Threads: any.
// Fails: never; 1 when the system does not say.
#pragma once

namespace lumora {

unsigned usable_processors();

}  // namespace lumora
