// The baseline of the whole-program benchmarks: one GtkWindow holding one
// WebKitWebView on the address given, and nothing else.
//
//   minimal_webview [--echo] [--extra N] [--cycle N ADDRESS] [--title NAME] URL
//
// With --echo the page also gets the message handlers "echo", which answers
// every message at once with the very value it was handed: the bare round
// trip that the page-command bridge is compared with; and "length", which takes a message shaped as a page command
// {cmd, args: {data}, key} and answers the length of args.data as the web
// view hands it over (UTF-8): the bare transport of a download chunk.
// With --extra N, N more windows open on the same address. Standard output
// gets "loaded <CLOCK_MONOTONIC ns>" each time a page has finished loading.
// With --cycle N ADDRESS, each SIGUSR1 opens N windows on ADDRESS one after
// another, each with a user-content manager of its own as the shell's are,
// and closes each once its page has loaded; "cycled <total>" follows a round.
#include <glib-unix.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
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
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

static gboolean on_length(WebKitUserContentManager* manager, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  double length = -1;
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (jsc_value_is_object(args)) {
    JSCValue* text = jsc_value_object_get_property(args, "data");
    if (jsc_value_is_string(text)) {
      char* bytes = jsc_value_to_string(text);
      length = (double)strlen(bytes);
      g_free(bytes);
    }
    g_object_unref(text);
  }
  g_object_unref(args);
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(message), length);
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

static int cycle_round = 0;
static int cycle_left = 0;
static int cycle_total = 0;
static const char* cycle_url = NULL;

static void open_cycle_window(void);

static gboolean close_cycle_window(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  ++cycle_total;
  if (--cycle_left > 0) {
    open_cycle_window();
  } else {
    printf("cycled %d\n", cycle_total);
    fflush(stdout);
  }
  return G_SOURCE_REMOVE;
}

static void on_cycle_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, on_cycle_load_changed, window);
  g_idle_add(close_cycle_window, window);
}

static void open_cycle_window(void) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Cycle");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_cycle_load_changed), window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), cycle_url);
  gtk_widget_show_all(window);
}

static gboolean on_cycle_signal(gpointer data) {
  (void)data;
  if (cycle_left == 0) {
    cycle_left = cycle_round;
    open_cycle_window();
  }
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gboolean echo = FALSE;
  int extra = 0;
  const char* title = "Minimal WebView";
  const char* url = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--echo") == 0) {
      echo = TRUE;
    } else if (strcmp(argv[i], "--extra") == 0 && i + 1 < argc) {
      extra = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--cycle") == 0 && i + 2 < argc) {
      cycle_round = atoi(argv[++i]);
      cycle_url = argv[++i];
    } else if (strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else {
      url = argv[i];
    }
  }
  if (!url) {
    fprintf(stderr, "usage: minimal_webview [--echo] [--extra N] [--cycle N ADDRESS] [--title NAME] URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (echo) {
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
    g_signal_connect(content, "script-message-with-reply-received::length", G_CALLBACK(on_length), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "length", NULL);
  }
  for (int n = 0; n <= extra; ++n) {
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), n == 0 ? 1280 : 1024, n == 0 ? 800 : 768);
    if (n == 0) g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
    gtk_widget_show_all(window);
  }
  if (cycle_url && cycle_round > 0) g_unix_signal_add(SIGUSR1, on_cycle_signal, NULL);
  gtk_main();
  return 0;
}
