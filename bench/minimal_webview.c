// The floor for the installer's start-up: the least a GTK 3 + WebKitGTK program does to show a
// page from its own scheme and hear from it. One window, one web view, an empty page served
// from memory through a custom scheme, and one call from the page into native code through a
// script message handler, as the installer's page reaches its shell.
//
// usage: minimal_webview PORT
//
// When the page's call arrives, the program opens a TCP connection to 127.0.0.1:PORT: the
// benchmark listens there and takes the moment of that connection as "the page called native
// code", exactly as it observes the installer's first call (its first mirror request). It then
// runs until it is killed.

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char k_page[] = "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
                             "<body><script>window.webkit.messageHandlers.bench"
                             ".postMessage(\"ready\");</script></body></html>";

static int g_port;

static void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
    (void)user_data;
    GBytes* bytes = g_bytes_new_static(k_page, sizeof k_page - 1);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, (gint64)(sizeof k_page - 1));
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer user_data) {
    (void)manager;
    (void)user_data;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)g_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0)
        perror("minimal_webview: connect");
    if (fd >= 0)
        close(fd);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "ok");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc != 2 || (g_port = atoi(argv[1])) <= 0 || g_port > 65535) {
        fprintf(stderr, "usage: minimal_webview PORT\n");
        return 2;
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bench", on_scheme_request, NULL, NULL);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                     NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal_webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 320);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, NULL));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
    gtk_main();
    return 0;
}
