package android.location;

public class Location {
    private String provider;
    private double latitude;
    private double longitude;
    private long time;
    private long elapsedRealtimeNanos;
    private float accuracy;
    private float speed;
    private float bearing;
    private boolean hasAccuracy;
    private boolean hasSpeed;
    private boolean hasBearing;

    public Location(String provider) {
        this.provider = provider;
    }

    public Location(Location other) {
        provider = other.provider;
        latitude = other.latitude;
        longitude = other.longitude;
        time = other.time;
        elapsedRealtimeNanos = other.elapsedRealtimeNanos;
        accuracy = other.accuracy;
        speed = other.speed;
        bearing = other.bearing;
        hasAccuracy = other.hasAccuracy;
        hasSpeed = other.hasSpeed;
        hasBearing = other.hasBearing;
    }

    /** What setTestProviderLocation asks of a location before it takes it. */
    public boolean isComplete() {
        return provider != null && hasAccuracy && time != 0 && elapsedRealtimeNanos != 0;
    }

    public String getProvider() { return provider; }
    public double getLatitude() { return latitude; }
    public void setLatitude(double value) { latitude = value; }
    public double getLongitude() { return longitude; }
    public void setLongitude(double value) { longitude = value; }
    public long getTime() { return time; }
    public void setTime(long value) { time = value; }
    public long getElapsedRealtimeNanos() { return elapsedRealtimeNanos; }
    public void setElapsedRealtimeNanos(long value) { elapsedRealtimeNanos = value; }
    public float getAccuracy() { return accuracy; }
    public boolean hasAccuracy() { return hasAccuracy; }
    public void setAccuracy(float value) { accuracy = value; hasAccuracy = true; }
    public float getSpeed() { return speed; }
    public boolean hasSpeed() { return hasSpeed; }
    public void setSpeed(float value) { speed = value; hasSpeed = true; }
    public float getBearing() { return bearing; }
    public boolean hasBearing() { return hasBearing; }

    /** Android keeps the bearing within [0, 360). */
    public void setBearing(float value) {
        while (value < 0.0f) value += 360.0f;
        while (value >= 360.0f) value -= 360.0f;
        bearing = value;
        hasBearing = true;
    }
}
