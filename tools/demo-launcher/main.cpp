// A stand-in for the real game launcher, for demos and end-to-end tests: it proves where it
// was started from. It writes "launcher-started.txt" into its working directory (the folder
// the installer starts it in) and shows a small window saying the same, until it is closed.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtk/gtk.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* record_name = "launcher-started.txt";

// The record comes first, so that a test or the demo sees the start even when no window
// can be shown.
bool write_record(const std::string& folder, int argument_count) {
    std::ofstream record(record_name, std::ios::binary | std::ios::trunc);
    record << "started from: " << folder << "\n"
           << "arguments: " << argument_count << "\n"
           << "pid: " << getpid() << "\n";
    record.flush();
    return static_cast<bool>(record);
}

} // namespace

int main(int argc, char** argv) {
    std::error_code error;
    const auto folder = std::filesystem::current_path(error);
    if (error) {
        std::fprintf(stderr, "ZarnithRemake.exe: no working directory: %s\n",
                     error.message().c_str());
        return 1;
    }
    if (!write_record(folder.string(), argc - 1)) {
        std::fprintf(stderr, "ZarnithRemake.exe: cannot write %s in %s: %s\n", record_name,
                     folder.c_str(), std::strerror(errno));
        return 1;
    }

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "ZarnithRemake.exe: started from %s, but no display to show it on\n",
                     folder.c_str());
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "ZarnithRemake launcher (demo)");
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 160);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // The folder comes from the file system and may hold markup characters: the label is
    // built from plain text, never from markup.
    const std::string text = "ZarnithRemake launcher (demo build)\n\nstarted from:\n" +
                             folder.string() + "\n\narguments: " + std::to_string(argc - 1);
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    gtk_widget_set_margin_top(label, 20);
    gtk_widget_set_margin_bottom(label, 20);
    gtk_container_add(GTK_CONTAINER(window), label);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
