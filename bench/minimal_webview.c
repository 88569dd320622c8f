// The baseline of the whole-program benchmarks: one GtkWindow holding one
// WebKitWebView on the address given, and nothing else.
//
//   minimal_webview [--echo] [--title NAME] URL
//
// With --echo the page also gets the message handler "echo", which answers
// every message at once with true: the bare round trip that the page-command
// bridge is compared with, its answer as large as that of the command timed. Standard output gets
// "loaded <CLOCK_MONOTONIC ns>" when the page has finished loading.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

static long long monotonic_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static gboolean on_echo(WebKitUserContentManager* manager, JSCValue* message,
                        WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  JSCValue* answer = jsc_value_new_boolean(jsc_value_get_context(message), TRUE);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("loaded %lld\n", monotonic_ns());
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  gboolean echo = FALSE;
  const char* title = "Minimal WebView";
  const char* url = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--echo") == 0) {
      echo = TRUE;
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else {
      url = argv[i];
    }
  }
  if (!url) {
    fprintf(stderr, "usage: minimal_webview [--echo] [--title NAME] URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (echo) {
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
