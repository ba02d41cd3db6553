// The app's run path, read from its own file: every folder the dynamic loader searches for the
// app's libraries is named absolutely or from the app's own folder. An empty or relative entry
// is searched from the folder the app was started in, so a library of the same name there would
// be loaded instead of Qt's.
#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace app_run_path_test {

struct File {
    int fd;
    explicit File(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    template <typename T>
    bool read(off_t at, T* out, size_t count = 1) const {
        return ::pread(fd, out, sizeof(T) * count, at) == ssize_t(sizeof(T) * count);
    }
};

// The DT_RUNPATH and DT_RPATH strings of a 64-bit ELF file, in that order; none when absent.
std::vector<std::string> runPaths(const char* path) {
    const File file(path);
    Elf64_Ehdr header{};
    if (file.fd < 0 || !file.read(0, &header)) return {};
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!file.read(off_t(header.e_phoff), segments.data(), segments.size())) return {};
    const auto fileOffset = [&](Elf64_Addr address) -> std::optional<off_t> {
        for (const Elf64_Phdr& s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
                return off_t(s.p_offset + (address - s.p_vaddr));
        return std::nullopt;
    };
    std::vector<Elf64_Dyn> dynamic;
    for (const Elf64_Phdr& s : segments)
        if (s.p_type == PT_DYNAMIC) {
            dynamic.resize(s.p_filesz / sizeof(Elf64_Dyn));
            if (!file.read(off_t(s.p_offset), dynamic.data(), dynamic.size())) return {};
        }
    std::optional<off_t> strings;
    std::vector<Elf64_Xword> entries;
    for (const Elf64_Dyn& d : dynamic) {
        if (d.d_tag == DT_STRTAB) strings = fileOffset(d.d_un.d_ptr);
        if (d.d_tag == DT_RUNPATH || d.d_tag == DT_RPATH) entries.push_back(d.d_un.d_val);
    }
    std::vector<std::string> out;
    if (!strings) return out;
    for (const Elf64_Xword at : entries) {
        std::string text;
        char c = 0;
        for (off_t i = *strings + off_t(at); file.read(i, &c) && c; ++i) text += c;
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> folders(const std::string& runPath) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t colon; (colon = runPath.find(':', start)) != std::string::npos; start = colon + 1)
        out.push_back(runPath.substr(start, colon - start));
    out.push_back(runPath.substr(start));
    return out;
}

TEST(AppRunPath, NamesEveryFolderAbsolutelyOrFromTheAppsOwn) {
    const std::vector<std::string> paths = runPaths(ORVEL_APP_PATH);
    // The app's core library sits in the build tree, so the app names a run path.
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths)
        for (const std::string& folder : folders(path)) {
            SCOPED_TRACE("run path \"" + path + "\"");
            EXPECT_TRUE(folder.starts_with('/') || folder.starts_with("$ORIGIN")) << "folder \"" << folder << "\"";
        }
}

}  // namespace app_run_path_test
