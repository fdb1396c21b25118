import android.app.Activity;
import android.app.AppOpsManager;
import android.content.BroadcastReceiver;
import android.content.Context;
import android.content.Intent;
import android.location.Location;
import android.location.LocationManager;
import android.os.Build;
import android.util.Log;
import android.widget.TextView;
import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.ArrayList;
import java.util.List;

/**
 * The companion app's classes, turned back into JVM classes by enjarify, run against fakes of
 * the Android classes they call. Each app process is a fresh class loader over the app's jar
 * (fresh static fields); the phone (a LocationManager) may outlive it, as on a real phone.
 *   java -cp FAKES_AND_THIS ReceiverTest APP_JAR
 */
public class ReceiverTest {
    static final String SET = "org.quelbo.rovadel.ACTION_SET_LOCATION";
    static final String RESTORE = "org.quelbo.rovadel.ACTION_RESTORE_LOCATION";
    static final String[] PROVIDERS = {"gps", "network"};
    static final int[] LEVELS = {23, 29, 34};

    static URL appJar;
    static int failures;
    static int cases;
    static String currentCase;

    /** One process of the app on one phone. */
    static class App {
        final URLClassLoader loader;
        final BroadcastReceiver receiver;
        final Context context = new Context();
        final LocationManager phone;

        App(LocationManager phone) throws Exception {
            this.phone = phone;
            loader = new URLClassLoader(new URL[] {appJar}, ReceiverTest.class.getClassLoader());
            receiver = (BroadcastReceiver) loader.loadClass("org.quelbo.rovadel.MockLocationReceiver")
                                                 .getConstructor().newInstance();
            context.putService("location", phone);
            context.putService("appops", new AppOpsManager(phone));
        }

        /** am broadcast: what escapes onReceive would end the app's process. */
        void broadcast(String action, String data, Integer speed) {
            Intent intent = new Intent(action, data);
            if (speed != null) intent.putExtra("speed", speed);
            try {
                receiver.onReceive(context, intent);
            } catch (Throwable error) {
                fail("onReceive threw for " + action + " " + data + ": " + error);
            }
        }

        void fix(String data, Integer speed) {
            broadcast(SET, data, speed);
        }

        String activityText() throws Exception {
            Activity activity = (Activity) loader.loadClass("org.quelbo.rovadel.MainActivity")
                                                 .getConstructor().newInstance();
            activity.takeServicesFrom(context);
            activity.start();
            return ((TextView) activity.content).getText().toString();
        }
    }

    static void fail(String message) {
        failures++;
        System.out.println("FAIL " + currentCase + " at API " + Build.VERSION.SDK_INT + ": " + message);
    }

    static void check(boolean condition, String message) {
        if (!condition) fail(message);
    }

    static boolean logged(String level, String part) {
        for (String line : Log.lines)
            if (line.startsWith(level + " Rovadel: ") && line.contains(part)) return true;
        return false;
    }

    /** The initial great-circle bearing by another route: the second point's direction in the
     *  first point's east/north plane, from unit vectors. */
    static double vectorBearing(double lat1, double lon1, double lat2, double lon2) {
        double f1 = Math.toRadians(lat1), l1 = Math.toRadians(lon1);
        double f2 = Math.toRadians(lat2), l2 = Math.toRadians(lon2);
        double[] p2 = {Math.cos(f2) * Math.cos(l2), Math.cos(f2) * Math.sin(l2), Math.sin(f2)};
        double[] east = {-Math.sin(l1), Math.cos(l1), 0};
        double[] north = {-Math.sin(f1) * Math.cos(l1), -Math.sin(f1) * Math.sin(l1), Math.cos(f1)};
        double e = p2[0] * east[0] + p2[1] * east[1] + p2[2] * east[2];
        double n = p2[0] * north[0] + p2[1] * north[1] + p2[2] * north[2];
        return (Math.toDegrees(Math.atan2(e, n)) + 360.0) % 360.0;
    }

    static double angleBetween(double a, double b) {
        double d = Math.abs(a - b) % 360.0;
        return Math.min(d, 360.0 - d);
    }

    /** Both providers carry exactly this fix, complete, enabled. */
    static void expectFix(LocationManager phone, double lat, double lon, Float speedMs, Double bearing) {
        for (String name : PROVIDERS) {
            Location got = phone.taken.get(name);
            if (got == null) {
                fail(name + " has no fix (calls: " + phone.calls + ")");
                continue;
            }
            check(Double.compare(got.getLatitude(), lat) == 0 && Double.compare(got.getLongitude(), lon) == 0,
                  name + " has " + got.getLatitude() + "," + got.getLongitude() + ", not " + lat + "," + lon);
            check(got.hasAccuracy() && got.getAccuracy() == 5.0f, name + " accuracy " + got.getAccuracy());
            long now = System.currentTimeMillis();
            check(Math.abs(now - got.getTime()) < 60_000, name + " time " + got.getTime() + ", now " + now);
            check(got.getElapsedRealtimeNanos() > 0, name + " has no elapsed realtime");
            if (speedMs == null) {
                check(!got.hasSpeed(), name + " has a speed " + got.getSpeed() + " without a speed extra");
            } else {
                check(got.hasSpeed() && Math.abs(got.getSpeed() - speedMs) < 1e-4,
                      name + " speed " + got.getSpeed() + " m/s, not " + speedMs);
            }
            if (bearing == null) {
                check(!got.hasBearing(), name + " has a bearing " + got.getBearing());
            } else {
                check(got.hasBearing() && angleBetween(got.getBearing(), bearing) < 1e-3,
                      name + " bearing " + (got.hasBearing() ? got.getBearing() : "none") + ", not " + bearing);
            }
        }
    }

    interface Case {
        void run() throws Exception;
    }

    static void run(String name, Case body) {
        for (int level : LEVELS) {
            Build.VERSION.SDK_INT = level;
            Log.lines.clear();
            currentCase = name;
            cases++;
            int before = failures;
            try {
                body.run();
            } catch (Throwable error) {
                fail("threw " + error);
                error.printStackTrace(System.out);
            }
            if (failures > before) System.out.println("  log: " + Log.lines);
        }
    }

    public static void main(String[] args) throws Exception {
        appJar = new File(args[0]).toURI().toURL();

        // Fixes as the window writes them, at the range limits too.
        Object[][] fixes = {
            {"geo:52.520000,13.405000", 52.52, 13.405},
            {"geo:-33.868800,151.209300", -33.8688, 151.2093},
            {"geo:-0.000000,-70.669300", 0.0, -70.6693},
            {"geo:0.000000,-0.000000", 0.0, 0.0},
            {"geo:90.000000,180.000000", 90.0, 180.0},
            {"geo:-90.000000,-180.000000", -90.0, -180.0},
            {"geo:48.858371,2.294481", 48.858371, 2.294481},
        };
        for (Object[] row : fixes) {
            run("fix " + row[0], () -> {
                App app = new App(new LocationManager());
                app.fix((String) row[0], 60);
                // -0.000000 is 0: the comparison tells +0.0 and -0.0 apart.
                expectFix(app.phone, (Double) row[1], (Double) row[2], 60 / 3.6f, null);
                check(!logged("W", "") && !logged("E", ""), "warnings for a good fix: " + Log.lines);
            });
        }

        // km/h to m/s; no extra, no speed; an extra of another type is no speed either.
        Object[][] speeds = {{0, 0.0f}, {1, 1 / 3.6f}, {130, 130 / 3.6f}, {null, null}, {"60", null}};
        for (Object[] row : speeds) {
            run("speed extra " + row[0], () -> {
                App app = new App(new LocationManager());
                Intent intent = new Intent(SET, "geo:52.520000,13.405000");
                if (row[0] != null) intent.putExtra("speed", row[0]);
                app.receiver.onReceive(app.context, intent);
                expectFix(app.phone, 52.52, 13.405, (Float) row[1], null);
            });
        }

        // Bearings from the previous fix, against the vector formula; across the antimeridian
        // eastward is 90. A point that did not move has none.
        double[][] tracks = {
            {52.52, 13.405, 48.858371, 2.294481},
            {0.0, 0.0, 0.0, 0.001},
            {0.0, 0.0, 0.001, 0.0},
            {0.0, 0.0, -0.001, 0.0},
            {0.0, 0.0, 0.0, -0.001},
            {0.0, 179.9999, 0.0, -179.9999},
            {10.0, -179.9999, 10.0, 179.9999},
            {-33.8688, 151.2093, -36.8485, 174.7633},
            {89.9, 0.0, 89.9, 90.0},
            {-89.999, 45.0, -89.999, -135.0},
        };
        for (double[] t : tracks) {
            run(String.format("bearing %.4f,%.4f to %.4f,%.4f", t[0], t[1], t[2], t[3]), () -> {
                App app = new App(new LocationManager());
                app.fix(String.format(java.util.Locale.ROOT, "geo:%.6f,%.6f", t[0], t[1]), 30);
                app.fix(String.format(java.util.Locale.ROOT, "geo:%.6f,%.6f", t[2], t[3]), 30);
                double expected = vectorBearing(t[0], t[1], t[2], t[3]);
                expectFix(app.phone, t[2] + 0.0, t[3] + 0.0, 30 / 3.6f, expected);
            });
        }
        run("bearing: the same point again has none, the next move has one", () -> {
            App app = new App(new LocationManager());
            app.fix("geo:52.520000,13.405000", 10);
            app.fix("geo:52.520000,13.405000", 10);
            expectFix(app.phone, 52.52, 13.405, 10 / 3.6f, null);
            app.fix("geo:52.520000,13.406000", 10);
            expectFix(app.phone, 52.52, 13.406, 10 / 3.6f, vectorBearing(52.52, 13.405, 52.52, 13.406));
        });
        run("bearing: the antimeridian eastward is 90, westward 270", () -> {
            App app = new App(new LocationManager());
            app.fix("geo:0.000000,179.999900", null);
            app.fix("geo:0.000000,-179.999900", null);
            expectFix(app.phone, 0.0, -179.9999, null, 90.0);
            app.fix("geo:0.000000,179.999900", null);
            expectFix(app.phone, 0.0, 179.9999, null, 270.0);
        });

        // Malformed data: logged, dropped before any location call, and the bearing of the next
        // good fix still starts at the previous good one.
        String hugeNumber = "1" + "0".repeat(400) + ".000000";
        String[] malformed = {
            null, "", "geo:", "geo:52.520000", "geo:52.520000,", "geo:,13.405000",
            "geo:52.520000,13.405000,7.000000", "geo: 52.520000,13.405000", "geo:52.520000, 13.405000",
            "geo:52.520000,13.405000 ", " geo:52.520000,13.405000", "geo:52.520000,13.405000x",
            "geo:52.520000,13.405000\n", "geo:NaN,13.405000", "geo:52.520000,Infinity",
            "geo:5.252e1,13.405000", "geo:+52.520000,13.405000", "geo:52,13",
            "geo:.520000,13.405000", "geo:52.,13.405000", "geo:52.520000;13.405000",
            "GEO:52.520000,13.405000", "geo:52.520000,--13.405000", "geo:52,520000,13,405000",
            "geo:\u0665\u0662.\u0665\u0662\u0660\u0660\u0660\u0660,13.405000", "geo:90.000001,0.000000",
            "geo:-90.000001,0.000000", "geo:0.000000,180.000001", "geo:0.000000,-180.000001",
            "geo:" + hugeNumber + ",0.000000", "geo:0x1p4,0.000000", "geo:52.520000,13.405000?z=3",
        };
        for (String data : malformed) {
            run("malformed " + (data == null ? "null" : data.replace("\n", "\\n")), () -> {
                App app = new App(new LocationManager());
                app.fix("geo:10.000000,10.000000", 60);
                app.phone.calls.clear();
                app.context.asked.clear();
                app.fix(data, 60);
                check(app.phone.calls.isEmpty(), "location calls for malformed data: " + app.phone.calls);
                check(!app.context.asked.contains("location"), "asked for the location service");
                check(logged("W", "not geo:LAT,LON") && logged("W", String.valueOf(data)),
                      "no warning naming the data: " + Log.lines);
                expectFix(app.phone, 10.0, 10.0, 60 / 3.6f, null);
                app.fix("geo:10.001000,10.000000", 60);
                expectFix(app.phone, 10.001, 10.0, 60 / 3.6f, 0.0);
            });
        }
        run("an unknown or missing action is logged and touches nothing", () -> {
            App app = new App(new LocationManager());
            app.broadcast("org.quelbo.rovadel.ACTION_OTHER", "geo:1.000000,1.000000", 60);
            app.broadcast(null, "geo:1.000000,1.000000", 60);
            check(app.phone.calls.isEmpty(), "location calls: " + app.phone.calls);
            check(logged("W", "ACTION_OTHER") && logged("W", "action null"), "not logged: " + Log.lines);
        });

        // Not the selected mock location app: logged with what to do, nothing taken; once
        // selected, the next broadcast goes through.
        run("refused permission, then selected", () -> {
            App app = new App(new LocationManager());
            app.phone.mockAllowed = false;
            app.fix("geo:52.520000,13.405000", 60);
            check(app.phone.taken.isEmpty(), "a refused phone took " + app.phone.taken.keySet());
            check(logged("W", "not the selected mock location app")
                  && logged("W", "adb shell appops set org.quelbo.rovadel android:mock_location allow"),
                  "no advice logged: " + Log.lines);
            app.phone.mockAllowed = true;
            app.fix("geo:52.521000,13.405000", 60);
            expectFix(app.phone, 52.521, 13.405, 60 / 3.6f, null);
        });

        // Providers that vanished are added again and the same fix goes through.
        for (String which : new String[] {"gps", "network", "both"}) {
            run("vanished providers (" + which + ")", () -> {
                App app = new App(new LocationManager());
                app.fix("geo:52.520000,13.405000", 60);
                for (String name : PROVIDERS)
                    if (which.equals("both") || which.equals(name)) app.phone.vanish(name);
                app.fix("geo:52.530000,13.405000", 50);
                expectFix(app.phone, 52.53, 13.405, 50 / 3.6f, 0.0);
                check(!logged("E", ""), "errors logged: " + Log.lines);
            });
        }

        // A new process (fresh static fields) over the providers the old one left.
        run("a new process over old providers", () -> {
            LocationManager phone = new LocationManager();
            new App(phone).fix("geo:52.520000,13.405000", 60);
            App second = new App(phone);
            phone.taken.clear();
            second.fix("geo:52.530000,13.405000", 60);
            expectFix(phone, 52.53, 13.405, 60 / 3.6f, null);
            check(!logged("E", "") && !logged("W", "did not take"), "failures logged: " + Log.lines);
            // Before Android 12 the second add is refused as a duplicate; that is no failure.
            check(Build.VERSION.SDK_INT >= 31 || logged("W", "already exists"),
                  "the old providers were not met: " + Log.lines);
        });

        // Restore: the providers go, the phone has its real location back; the next fix starts
        // a new track.
        run("restore removes the providers", () -> {
            App app = new App(new LocationManager());
            app.fix("geo:52.520000,13.405000", 60);
            app.broadcast(RESTORE, null, null);
            check(app.phone.providers.isEmpty(), "providers left: " + app.phone.providers);
            check(logged("I", "real location back"), "not logged: " + Log.lines);
            app.broadcast(RESTORE, null, null);
            check(!logged("E", ""), "a second restore failed: " + Log.lines);
            app.fix("geo:52.530000,13.405000", 60);
            expectFix(app.phone, 52.53, 13.405, 60 / 3.6f, null);
        });
        run("restore in a new process removes the old one's providers", () -> {
            LocationManager phone = new LocationManager();
            new App(phone).fix("geo:52.520000,13.405000", 60);
            new App(phone).broadcast(RESTORE, null, null);
            check(phone.providers.isEmpty(), "providers left: " + phone.providers);
        });

        // Whatever the phone throws stays inside onReceive.
        run("a failing location service is logged, not thrown", () -> {
            App app = new App(new LocationManager());
            app.phone.breakdown = new IllegalStateException("location service died");
            app.fix("geo:52.520000,13.405000", 60);
            app.broadcast(RESTORE, null, null);
            check(logged("E", "could not be handled"), "not logged: " + Log.lines);
            app.phone.breakdown = null;
            app.fix("geo:52.520000,13.405000", 60);
            expectFix(app.phone, 52.52, 13.405, 60 / 3.6f, null);
        });
        run("no location service at all", () -> {
            App app = new App(new LocationManager());
            app.context.putService("location", null);
            app.fix("geo:52.520000,13.405000", 60);
            check(logged("E", ""), "not logged: " + Log.lines);
        });

        // The activity: the selection and how to make it, then the last fix.
        run("activity text", () -> {
            App app = new App(new LocationManager());
            app.phone.mockAllowed = false;
            String text = app.activityText();
            check(text.contains("NOT the selected mock location app")
                  && text.contains("Developer options")
                  && text.contains("adb shell appops set org.quelbo.rovadel android:mock_location allow")
                  && text.contains("No location received yet."), "not selected: " + text);
            app.phone.mockAllowed = true;
            app.fix("geo:52.520000,13.405000", 60);
            text = app.activityText();
            check(text.contains("is the selected mock location app") && !text.contains("NOT")
                  && text.contains("Last location received at ")
                  && text.contains("52.52, 13.405, 60 km/h"), "selected, after a fix: " + text);
            app.fix("geo:-0.000000,-70.669300", null);
            text = app.activityText();
            check(text.contains("0.0, -70.6693, no speed"), "fix without speed: " + text);
        });

        System.out.println(cases + " cases (" + cases / LEVELS.length + " at API levels 23, 29, 34), "
                           + failures + " failure(s)");
        System.exit(failures == 0 ? 0 : 1);
    }
}
