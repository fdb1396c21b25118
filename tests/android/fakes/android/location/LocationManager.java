package android.location;

import android.os.Build;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The phone's location service as far as test providers go, with what it refuses at the
 * Android version in Build.VERSION.SDK_INT. One instance is one phone: it outlives the app's
 * process (a fresh class loader).
 */
public class LocationManager {
    /** The app is the selected mock location app (appops android:mock_location allow). */
    public boolean mockAllowed = true;
    /** A fault of the phone's own that is none of the documented ones. */
    public RuntimeException breakdown;
    /** Every call the app made, as "name(provider)". */
    public final List<String> calls = new ArrayList<>();
    /** The test providers and whether they are enabled. */
    public final Map<String, Boolean> providers = new LinkedHashMap<>();
    /** The last location each test provider took. */
    public final Map<String, Location> taken = new LinkedHashMap<>();

    private void check(String call, String provider) {
        calls.add(call + "(" + provider + ")");
        if (breakdown != null) throw breakdown;
        if (provider == null) throw new IllegalArgumentException("invalid provider: null");
        if (!mockAllowed) {
            throw new SecurityException(
                    "org.quelbo.rovadel from uid 10123 not allowed to perform MOCK_LOCATION");
        }
    }

    private void mustExist(String provider) {
        if (!providers.containsKey(provider)) {
            throw new IllegalArgumentException(Build.VERSION.SDK_INT >= 31
                    ? "provider doesn't exist: " + provider
                    : "Provider \"" + provider + "\" unknown");
        }
    }

    public void addTestProvider(String provider, boolean requiresNetwork, boolean requiresSatellite,
                                boolean requiresCell, boolean hasMonetaryCost,
                                boolean supportsAltitude, boolean supportsSpeed,
                                boolean supportsBearing, int powerRequirement, int accuracy) {
        check("addTestProvider", provider);
        if (Build.VERSION.SDK_INT >= 31) {
            if (powerRequirement < 1 || powerRequirement > 3)
                throw new IllegalArgumentException("invalid power requirement " + powerRequirement);
            if (accuracy < 1 || accuracy > 2)
                throw new IllegalArgumentException("invalid accuracy " + accuracy);
        } else if (providers.containsKey(provider)) {
            throw new IllegalArgumentException("Provider \"" + provider + "\" already exists");
        }
        if (!supportsSpeed || !supportsBearing)
            throw new AssertionError(provider + " added without speed or bearing support");
        providers.put(provider, false);
    }

    public void setTestProviderEnabled(String provider, boolean enabled) {
        check("setTestProviderEnabled", provider);
        mustExist(provider);
        providers.put(provider, enabled);
    }

    public void setTestProviderLocation(String provider, Location location) {
        check("setTestProviderLocation", provider);
        mustExist(provider);
        if (!location.isComplete())
            throw new IllegalArgumentException("Incomplete location object, missing fields");
        if (!provider.equals(location.getProvider()))
            throw new AssertionError("location of " + location.getProvider() + " set on " + provider);
        // A disabled provider takes the call, but no app sees the fix.
        if (providers.get(provider)) taken.put(provider, new Location(location));
    }

    public void removeTestProvider(String provider) {
        check("removeTestProvider", provider);
        mustExist(provider);
        providers.remove(provider);
        taken.remove(provider);
    }

    /** Another app, or a restart of the location service, took the test provider away. */
    public void vanish(String provider) {
        providers.remove(provider);
    }
}
