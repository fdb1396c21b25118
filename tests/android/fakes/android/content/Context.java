package android.content;

import java.util.HashMap;
import java.util.Map;

/** The app's view of the phone: its system services and its package name. */
public class Context {
    private final Map<String, Object> services = new HashMap<>();
    /** Every service the app asked for, in order. */
    public final java.util.List<String> asked = new java.util.ArrayList<>();

    public void putService(String name, Object service) {
        services.put(name, service);
    }

    public void takeServicesFrom(Context other) {
        services.putAll(other.services);
    }

    public Object getSystemService(String name) {
        asked.add(name);
        return services.get(name);
    }

    public String getPackageName() {
        return "org.quelbo.rovadel";
    }
}
