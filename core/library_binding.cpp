#include "library_binding.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace qx {

namespace {

#if defined(__x86_64__)
// The address a dynamic entry names, whether or not the loader has already added the base.
template <typename T>
T* dynamicEntryAt(ElfW(Addr) base, ElfW(Addr) value) {
    return reinterpret_cast<T*>(value < base ? value + base : value);
}

struct RelroPages {
    uintptr_t begin = 0, end = 0;  // the pages the loader made read-only
};

RelroPages relroPagesOf(const link_map* map) {
    struct Ask {
        const link_map* map;
        RelroPages found;
    } ask{map, {}};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* a = static_cast<Ask*>(data);
            if (info->dlpi_addr != a->map->l_addr || std::strcmp(info->dlpi_name, a->map->l_name) != 0) return 0;
            const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                if (p.p_type != PT_GNU_RELRO) continue;
                // As the loader rounds it: a last page the region only begins stays writable.
                a->found.begin = (info->dlpi_addr + p.p_vaddr) & ~(page - 1);
                a->found.end = (info->dlpi_addr + p.p_vaddr + p.p_memsz) & ~(page - 1);
            }
            return 1;
        },
        &ask);
    return ask.found;
}

int visitSlots(void* library, std::span<const LibraryCall> calls, bool bind) {
    link_map* map = nullptr;
    if (!library || ::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return 0;
    const ElfW(Addr) base = map->l_addr;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela) * lists[2] = {nullptr, nullptr};
    size_t sizes[2] = {0, 0};
    bool rela = true;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB:
            symbols = dynamicEntryAt<const ElfW(Sym)>(base, d->d_un.d_ptr);
            break;
        case DT_STRTAB:
            names = dynamicEntryAt<const char>(base, d->d_un.d_ptr);
            break;
        case DT_JMPREL:
            lists[0] = dynamicEntryAt<const ElfW(Rela)>(base, d->d_un.d_ptr);
            break;
        case DT_PLTRELSZ:
            sizes[0] = d->d_un.d_val;
            break;
        case DT_PLTREL:
            rela = d->d_un.d_val == DT_RELA;
            break;
        case DT_RELA:
            lists[1] = dynamicEntryAt<const ElfW(Rela)>(base, d->d_un.d_ptr);
            break;
        case DT_RELASZ:
            sizes[1] = d->d_un.d_val;
            break;
        default:
            break;
        }
    }
    if (!symbols || !names || !rela) return 0;
    const RelroPages relro = relroPagesOf(map);
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    int bound = 0;
    for (int l = 0; l < 2; ++l) {
        if (!lists[l]) continue;
        for (size_t i = 0; i < sizes[l] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela)& r = lists[l][i];
            const auto type = ELF64_R_TYPE(r.r_info);
            if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
            const std::string_view name = names + symbols[ELF64_R_SYM(r.r_info)].st_name;
            for (const LibraryCall& c : calls) {
                if (name != c.name) continue;
                auto* slot = reinterpret_cast<void**>(base + r.r_offset);
                if (*slot == c.ours) {
                    ++bound;
                    continue;
                }
                if (!bind || *slot != ::dlsym(RTLD_DEFAULT, c.name.data())) continue;
                const uintptr_t at = reinterpret_cast<uintptr_t>(slot) & ~(page - 1);
                const bool locked = at >= relro.begin && at < relro.end;
                if (locked && ::mprotect(reinterpret_cast<void*>(at), page, PROT_READ | PROT_WRITE) != 0) continue;
                __atomic_store_n(slot, c.ours, __ATOMIC_RELEASE);
                if (locked) ::mprotect(reinterpret_cast<void*>(at), page, PROT_READ);
                ++bound;
            }
        }
    }
    return bound;
}
#else
int visitSlots(void*, std::span<const LibraryCall>, bool) { return 0; }
#endif

}  // namespace

int bindLibraryCalls(void* library, std::span<const LibraryCall> calls) { return visitSlots(library, calls, true); }

int libraryCallsBound(void* library, std::span<const LibraryCall> calls) { return visitSlots(library, calls, false); }

}  // namespace qx
