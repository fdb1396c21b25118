package android.content;

import java.util.HashMap;
import java.util.Map;

/** An intent as am broadcast makes it: action, data text, extras. */
public class Intent {
    private final String action;
    private final String data;
    private final Map<String, Object> extras = new HashMap<>();

    public Intent(String action, String data) {
        this.action = action;
        this.data = data;
    }

    public Intent putExtra(String name, Object value) {
        extras.put(name, value);
        return this;
    }

    public String getAction() {
        return action;
    }

    public String getDataString() {
        return data;
    }

    public boolean hasExtra(String name) {
        return extras.containsKey(name);
    }

    /** As Android's Bundle: an extra of another type gives the default (and a warning). */
    public int getIntExtra(String name, int defaultValue) {
        Object value = extras.get(name);
        return value instanceof Integer ? (Integer) value : defaultValue;
    }
}
