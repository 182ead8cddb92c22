#include "shell/folder_dialog_gtk.h"

#include "shell/gtk_handles.h"
#include "shell/shell_core.h"

#include <future>
#include <gtk/gtk.h>

namespace zr::shell {
namespace {

struct DialogJob {
    std::string current;
    std::promise<std::optional<std::string>> answer;
    GtkFileChooserNative* dialog{nullptr};
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GCharPtr file_name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        // File names are bytes; the page gets text, with U+FFFD for what is not UTF-8.
        if (file_name)
            chosen = GCharPtr(g_utf8_make_valid(file_name.get(), -1)).get();
    }
    job->answer.set_value(std::move(chosen));
    g_object_unref(dialog);
}

void show_dialog(DialogJob* job) {
    // No title of its own (the toolkit's caption), no owner window, no filters.
    job->dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(job->dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (!job->current.empty() && g_file_test(job->current.c_str(), G_FILE_TEST_IS_DIR) &&
        !gtk_file_chooser_set_current_folder(chooser, job->current.c_str())) {
        // The folder exists but the dialog refuses to open in it: as if it could not be shown.
        g_object_unref(job->dialog);
        job->answer.set_value(std::nullopt);
        delete job;
        return;
    }
    g_signal_connect(job->dialog, "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job->dialog));
}

} // namespace

std::optional<std::string> GtkFolderDialog::choose(const std::string& current) {
    if (g_main_context_is_owner(g_main_context_default()))
        return std::nullopt;
    auto job = std::make_unique<DialogJob>();
    job->current = current;
    auto answer = job->answer.get_future();
    // GTK is not thread-safe: the dialog lives on the main thread; this thread only waits.
    m_core.post_to_ui_thread([job = job.release()] { show_dialog(job); },
                             std::chrono::milliseconds{0});
    return answer.get();
}

} // namespace zr::shell
