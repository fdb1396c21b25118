package android.util;

import java.util.ArrayList;
import java.util.List;

/** Keeps each line as "LEVEL tag: message[: exception]". */
public final class Log {
    public static final List<String> lines = new ArrayList<>();

    private static int add(String level, String tag, String message, Throwable error) {
        lines.add(level + " " + tag + ": " + message + (error == null ? "" : " | " + error));
        return 0;
    }

    public static int i(String tag, String message) {
        return add("I", tag, message, null);
    }

    public static int w(String tag, String message) {
        return add("W", tag, message, null);
    }

    public static int w(String tag, String message, Throwable error) {
        return add("W", tag, message, error);
    }

    public static int e(String tag, String message) {
        return add("E", tag, message, null);
    }

    public static int e(String tag, String message, Throwable error) {
        return add("E", tag, message, error);
    }
}
