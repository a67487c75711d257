// The protection of a memory range as the kernel reports it in /proc/self/maps: "r-x", "rw-"
// and so on when every page of the range has the same one, "mixed" when the range spans
// pages with different protections, "unmapped" when some page is not mapped.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

inline std::string page_protection(const void* address, size_t length) {
    uintptr_t lo = (uintptr_t)address, hi = lo + length;
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return "no /proc/self/maps";
    std::string prot;
    uintptr_t covered = lo;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long start, end;
        char perms[8];
        if (std::sscanf(line, "%lx-%lx %7s", &start, &end, perms) != 3) continue;
        if (end <= lo || start >= hi) continue;
        if (start > covered) {
            prot = "unmapped";
            break;
        }
        std::string p(perms, 3);
        if (!prot.empty() && prot != p) prot = "mixed";
        if (prot.empty()) prot = p;
        covered = end;
    }
    std::fclose(f);
    if (covered < hi && prot != "mixed") return "unmapped";
    return prot;
}
